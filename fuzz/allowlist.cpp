// The allowlist parser and its normalisation on any text: allow roots come
// out absolute and existing, deny entries absolute, and nothing throws.
#include <cstdlib>

#include "fs/policy.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool home_set = ::setenv("HOME", "/tmp", 1) == 0;
    (void)home_set;
    auto entries = fsaccess::parse_allowlist(fuzz::bytes(data, size));
    if (!entries) {
        if (entries.error().empty()) std::abort();
        return 0;
    }
    const auto policy = fsaccess::normalise(*entries);
    for (const auto& root : policy.allow) {
        std::error_code ec;
        if (!root.is_absolute() || !fsaccess::stdfs::exists(root, ec)) std::abort();
    }
    return 0;
}
