// The hub's text helpers and lenient argument readers on any input: the
// UTF-8 check, trimming, and every reader over any JSON value.
#include <cstdlib>

#include "harness.hpp"

namespace {

void read_all(const fuzz::json& args) {
    for (std::string_view key : {"a", "", "text", "n"}) {
        (void)toolport::str(args, key);
        (void)toolport::int64(args, key);
        (void)toolport::uint64(args, key);
        (void)toolport::number(args, key);
        (void)toolport::flag(args, key);
        if (auto got = toolport::required_str(args, key)) {
            if (got->empty()) std::abort();
        }
        fuzz::json out = fuzz::json::object();
        toolport::put_if_set(out, key, toolport::str(args, key).value_or(""));
    }
    (void)toolport::dump(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::bytes(data, size);
    const bool valid = toolport::valid_utf8(text);
    const std::string trimmed = toolport::trim(text);
    if (trimmed.size() > text.size()) std::abort();
    if (valid && !toolport::valid_utf8(trimmed)) std::abort();
    if (valid && toolport::trim(trimmed) != trimmed) std::abort();
    (void)toolport::header_safe(text);

    auto args = fuzz::json::parse(text.begin(), text.end(), nullptr, false);
    if (!args.is_discarded()) read_all(args);
    // The raw text as a string member, whatever its bytes.
    read_all(fuzz::json{{"a", std::string(text)}, {"text", std::string(trimmed)}});
    return 0;
}
