/*
 * Checks an Authorization header against a bearer token and an Origin header against loopback
 * names or an allowed list.
 */
#include <toolport/hub.hpp>

#include <algorithm>

namespace toolport {

// Accepts only printable ASCII and tab; any other byte makes the whole header unusable.
bool header_safe(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// Running time depends only on the lengths, not on where the bytes differ: all differences are
// OR-ed together before the single test.
bool constant_time_eq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char acc = 0;
    for (std::size_t i = 0; i < a.size(); ++i) acc |= static_cast<unsigned char>(a[i] ^ b[i]);
    return acc == 0;
}

bool check(std::optional<std::string_view> authorization, std::string_view token) {
    // The scheme match is case-sensitive and needs exactly one space, so "bearer x" or "Bearer  x"
    // fail.
    static constexpr std::string_view prefix = "Bearer ";
    if (!authorization || !header_safe(*authorization)) return false;
    if (!authorization->starts_with(prefix)) return false;
    return constant_time_eq(authorization->substr(prefix.size()), token);
}

namespace {

// Folds only ASCII capitals in `text`, so `lower` must already be lowercase.
bool lower_equal(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
    }
    return true;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "scheme://host" or "scheme://host:port", scheme http(s), host a loopback name.
bool loopback_origin(std::string_view origin) {
    const auto separator = origin.find("://");
    if (separator == std::string_view::npos) return false;
    const std::string_view scheme = origin.substr(0, separator);
    if (!lower_equal(scheme, "http") && !lower_equal(scheme, "https")) return false;
    std::string_view host = origin.substr(separator + 3);
    const auto port = host.starts_with('[') ? host.find(':', host.find(']')) : host.find(':');
    if (port != std::string_view::npos) {
        if (!all_digits(host.substr(port + 1))) return false;
        host = host.substr(0, port);
    }
    return lower_equal(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

bool origin_allowed(std::optional<std::string_view> origin, const std::vector<std::string>& allowed) {
    // A request without an Origin header passes. Listed origins are compared exactly, case
    // included.
    if (!origin || loopback_origin(*origin)) return true;
    return std::ranges::find(allowed, *origin) != allowed.end();
}

}  // namespace toolport
