/*
 * Builds PNG bytes by hand. put_u32 writes big-endian numbers, put_chunk frames each chunk with
 * its length, type, data and CRC, and encode_png assembles the chunks, deflating the rows through
 * zlib; placeholder_image supplies a grey image to encode.
 */
#include "common/png.hpp"

#include <cstdlib>

#include <zlib.h>

namespace standin {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    // Most significant byte first: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so these two are joined first.
    std::string body(type);
    body += data;
    out += body;
    put_u32(out, crc32(body));
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string zlib_deflate(std::string_view bytes) {
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(length, '\0');
    // Only a destination too small fails, and compressBound rules that out.
    ::compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION);
    // Shrinks the buffer to the size that compress2 wrote back into length.
    out.resize(length);
    return out;
}

std::string encode_png(const Image& image, std::string_view comment) {
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(image.width));
    put_u32(header, static_cast<std::uint32_t>(image.height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // depth 8, RGB, deflate, no filter set, no interlace
    put_chunk(out, "IHDR", header);
    // The eighth byte taken from "Comment" is its terminating NUL, which separates the keyword
    // from the text in a tEXt chunk.
    if (!comment.empty()) put_chunk(out, "tEXt", std::string("Comment", 8) + std::string(comment));

    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    std::string raw;
    // Each row is one filter byte plus width*3 samples: a 4x2 image gives 2 × 13 = 26 bytes.
    raw.reserve((row + 1) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw += '\0';  // filter type None
        raw.append(reinterpret_cast<const char*>(image.rgb.data()) + y * row, row);
    }
    put_chunk(out, "IDAT", zlib_deflate(raw));
    put_chunk(out, "IEND", "");
    return out;
}

Image placeholder_image(int width, int height) {
    Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, 0xC8)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A border two pixels wide on every side.
            const bool frame = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
            const int across = x * height, down = y * width;  // the two diagonals, scaled to the image
            // A pixel lies on a diagonal when x*height equals y*width, within a band of
            // width+height. For a 100x50 image, (40,20) gives 2000 and 2000, and (0,49) lies on
            // the other diagonal because height-1-y is 0.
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
