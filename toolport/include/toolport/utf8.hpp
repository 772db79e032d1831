// Reading UTF-8 one character at a time: the one decoder that every check,
// trim and repair of text goes through.
#pragma once

#include <cstddef>
#include <string_view>

namespace toolport {

// One character read from UTF-8 bytes.
struct Utf8Char {
    char32_t code = 0;       // the code point, when length is not 0
    std::size_t length = 0;  // its byte length; 0 when no whole valid character starts there
    // The bytes there that begin a valid character (its length when whole);
    // 0 when the first byte cannot begin one.
    std::size_t prefix = 0;
};

// The character starting at text[at] (at < text.size()), checked as Unicode
// requires: no overlong form, no surrogate, nothing above U+10FFFF.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

}  // namespace toolport
