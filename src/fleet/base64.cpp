/*
 * Encodes bytes as standard Base64: each full group of three bytes becomes four alphabet
 * characters, and a tail of one or two bytes becomes two or three characters plus padding.
 */
#include "fleet/base64.hpp"

#include <cstdint>

namespace fleet {

std::string base64_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Reserves the exact output length: 4 bytes give (6/3)*4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    // The cast through unsigned char keeps bytes of 0x80 and above from sign-extending into the
    // shifted group.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += alphabet[group >> 6 & 63];
        text += alphabet[group & 63];
    }
    // One or two bytes left: two or three characters, padded to four.
    if (const std::size_t left = bytes.size() - i; left > 0) {
        const std::uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += left == 2 ? alphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

}  // namespace fleet
