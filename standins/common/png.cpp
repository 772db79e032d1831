#include "common/png.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace standin {

namespace {

std::array<std::uint32_t, 256> crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put_u32(out, crc32(body));
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
    static const auto table = crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(std::string_view bytes) {
    constexpr std::uint32_t mod = 65521;
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : bytes) {
        a = (a + byte) % mod;
        b = (b + a) % mod;
    }
    return (b << 16) | a;
}

std::string zlib_stored(std::string_view bytes) {
    std::string out = "\x78\x01";
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min<std::size_t>(65535, bytes.size() - offset);
        const bool last = offset + length == bytes.size();
        out += static_cast<char>(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(~length & 0xFF);
        out += static_cast<char>((~length >> 8) & 0xFF);
        out.append(bytes.substr(offset, length));
        offset += length;
    } while (offset < bytes.size());
    put_u32(out, adler32(bytes));
    return out;
}

std::string encode_png(const Image& image, std::string_view comment) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(image.width));
    put_u32(header, static_cast<std::uint32_t>(image.height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // depth 8, RGB, deflate, no filter set, no interlace
    put_chunk(out, "IHDR", header);
    if (!comment.empty()) put_chunk(out, "tEXt", std::string("Comment", 8) + std::string(comment));

    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    std::string raw;
    raw.reserve((row + 1) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw += '\0';  // filter type None
        raw.append(reinterpret_cast<const char*>(image.rgb.data()) + y * row, row);
    }
    put_chunk(out, "IDAT", zlib_stored(raw));
    put_chunk(out, "IEND", "");
    return out;
}

Image placeholder_image(int width, int height) {
    Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 0xC8)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool frame = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
            const int across = x * height, down = y * width;  // the two diagonals, scaled to the image
            const bool cross = std::abs(across - down) < width + height ||
                               std::abs(across - (height - 1 - y) * width) < width + height;
            if (frame || cross) {
                auto* pixel = &image.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                pixel[0] = pixel[1] = pixel[2] = 0x60;
            }
        }
    }
    return image;
}

}  // namespace standin
