#include "fs/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <toolport/utf8.hpp>

namespace fsaccess {

namespace {

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

std::optional<std::string_view> decode_text_window(std::string_view bytes, bool starts_after_beginning) {
    if (starts_after_beginning) {
        std::size_t skip = 0;
        while (skip < 3 && skip < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[skip]))) ++skip;
        bytes.remove_prefix(skip);
    }
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    constexpr std::uint64_t low_bits = 0x0101010101010101ULL;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Runs of ASCII, eight bytes at a time: no high bit set, no zero byte.
        while (at + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, sizeof word);
            if ((word & high_bits) != 0) break;
            if (((word - low_bits) & ~word & high_bits) != 0) return std::nullopt;
            at += 8;
        }
        if (at == bytes.size()) break;
        if (bytes[at] == '\0') return std::nullopt;
        const toolport::Utf8Char c = toolport::decode_utf8(bytes, at);
        if (c.length == 0) {
            // Valid as far as it goes, but cut off by the window's end.
            if (c.prefix > 0 && at + c.prefix == bytes.size()) break;
            return std::nullopt;
        }
        at += c.length;
    }
    return bytes.substr(0, at);
}

}  // namespace fsaccess
