// toolport::endpoint on raw bytes: the first line is the method, the second
// the mcp-session-id header ("-" for none, "*" for a live session), the rest
// the body, exactly as received.
#include <cstdlib>

#include "harness.hpp"

namespace {

std::string_view next_line(std::string_view& text) {
    const auto cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::bytes(data, size);
    const std::string_view method = next_line(text);
    const std::string_view header = next_line(text);
    std::optional<std::string_view> session;
    if (header == "*") session = fuzz::live_session();
    else if (header != "-") session = header;
    auto response = fuzz::run(toolport::endpoint(fuzz::hub(), method, session, std::string(text)));
    if (response.json_body && response.body.empty()) std::abort();
    if (response.session && !toolport::header_safe(*response.session)) std::abort();
    if (response.status == 200 && response.session) fuzz::hub().close_session(*response.session);
    return 0;
}
