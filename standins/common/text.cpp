/*
 * ASCII-only text checks and conversions: only A–Z, a–z and 0–9 count as letters or digits, so
 * lower passes other bytes through unchanged and slug drops them or turns them into dashes.
 */
#include "common/text.hpp"

namespace standin {

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_char(c);
    return out;
}

// Both sides are lowered first, so only ASCII letters ignore case; e.g. "ABC" equals "abc".
bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool plain_name(std::string_view name) {
    // The leading-dot test also rejects "." and "..".
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    }
    return true;
}

std::string slug(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (ascii_alnum(c)) {
            out += lower_char(c);
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
        // The cap is checked after each character, so out stops at 60 bytes; a dash left at the
        // cut is removed below.
        if (out.size() >= 60) break;
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "untitled" : out;
}

bool kebab(std::string_view text) {
    if (text.empty() || text.front() == '-' || text.back() == '-') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        // A dash is never at index 0, since the first byte was checked above, so text[i - 1] stays
        // in range.
        if (!allowed || (c == '-' && text[i - 1] == '-')) return false;
    }
    return true;
}

}  // namespace standin
