// A small PNG writer: 8-bit RGB, every row unfiltered, the image data
// compressed by zlib.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// CRC-32 as PNG chunks use it (ISO-HDLC: reflected 0xEDB88320, init and final
// xor 0xFFFFFFFF).
std::uint32_t crc32(std::string_view bytes);
// The bytes as one zlib stream (deflate, best compression).
std::string zlib_deflate(std::string_view bytes);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, rows top down
};

// The PNG file's bytes: signature, IHDR, a tEXt "Comment" chunk when a
// comment (Latin-1) is given, one IDAT, IEND.
std::string encode_png(const Image& image, std::string_view comment = {});

// A grey placeholder with a darker frame and a diagonal cross, so that it is
// plainly not a picture of anything.
Image placeholder_image(int width, int height);

}  // namespace standin
