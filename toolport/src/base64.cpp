/*
 * Standard base64 with '+', '/' and '=' padding. Encoding never fails; decoding refuses any text
 * whose length, characters or padding are malformed.
 */
#include <toolport/base64.hpp>

#include <array>
#include <cstdint>

namespace toolport {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::size_t i = 0;
    // Each three bytes form one 24-bit group, which is read as four 6-bit indexes into the
    // alphabet.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += alphabet[group >> 6 & 63];
        text += alphabet[group & 63];
    }
    // One or two bytes left: two or three characters, padded to four.
    if (const std::size_t left = bytes.size() - i; left > 0) {
        // A single byte 'M' (0x4D) gives the group 0x4D0000, so the indexes are 19 and 16, and the
        // result is "TQ==".
        const std::uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += left == 2 ? alphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Unpadded text is refused here. Empty text passes and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::array<int, 4> values{};
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at + i];
            const bool last_group = at + 4 == text.size();
            // '=' counts only in the final group and only in the third or fourth place; in the
            // third place it counts only if the fourth is also '='. So "TQ==" and "TWE=" pass,
            // while "T=Q=" and "TQ=A" reach the lookup below and fail.
            if (c == '=' && last_group && i >= 2 && (i == 3 || text[at + 3] == '=')) {
                ++padding;
                continue;
            }
            const auto found = alphabet.find(c);
            if (found == std::string_view::npos || padding > 0) return std::nullopt;
            values[i] = static_cast<int>(found);
        }
        // Padded places keep their initial 0, so they add nothing to the group. One '=' yields two
        // bytes and two '=' yield one.
        const unsigned group = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
        out += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2) out += static_cast<char>(group >> 8 & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

}  // namespace toolport
