// The stand-ins' PNG writer: the chunk checksum against its published check
// value, and a written file walked chunk by chunk, every CRC and the zlib
// stream checked and the pixels read back; the placeholder compresses well.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <zlib.h>

#include "common/png.hpp"

namespace {

using standin::Image;

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct Chunk {
    std::string type, data;
};

// Splits a PNG into chunks, failing the test on a bad signature or CRC.
std::vector<Chunk> chunks(const std::string& png) {
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::vector<Chunk> found;
    for (std::size_t at = 8; at < png.size();) {
        const std::uint32_t length = be32(png, at);
        const std::string body = png.substr(at + 4, 4 + length);
        EXPECT_EQ(be32(png, at + 8 + length), standin::crc32(body)) << body.substr(0, 4);
        found.push_back({body.substr(0, 4), body.substr(4)});
        at += 12 + length;
    }
    return found;
}

// The bytes of a zlib stream, inflated by zlib itself (which checks the
// header and the Adler-32 at its end).
std::string inflate(const std::string& stream, std::size_t expected) {
    std::string out(expected + 1, '\0');
    uLongf length = out.size();
    EXPECT_EQ(::uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                           reinterpret_cast<const Bytef*>(stream.data()), stream.size()),
              Z_OK);
    out.resize(length);
    return out;
}

TEST(StandinPng, ChecksumMatchesItsCheckValue) {
    EXPECT_EQ(standin::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(standin::crc32(""), 0u);
}

TEST(StandinPng, WrittenFilesReadBack) {
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {200, 120}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Image image = standin::placeholder_image(width, height);
        ASSERT_EQ(image.rgb.size(), static_cast<std::size_t>(width * height * 3));
        const auto found = chunks(standin::encode_png(image, "a comment"));
        ASSERT_EQ(found.size(), 4u);
        EXPECT_EQ(found[0].type, "IHDR");
        EXPECT_EQ(be32(found[0].data, 0), static_cast<std::uint32_t>(width));
        EXPECT_EQ(be32(found[0].data, 4), static_cast<std::uint32_t>(height));
        EXPECT_EQ(found[0].data.substr(8), std::string("\x08\x02\x00\x00\x00", 5));
        EXPECT_EQ(found[1].type, "tEXt");
        EXPECT_EQ(found[1].data, std::string("Comment\0a comment", 17));
        EXPECT_EQ(found[2].type, "IDAT");
        EXPECT_EQ(found[3].type, "IEND");
        EXPECT_TRUE(found[3].data.empty());

        const std::size_t row = static_cast<std::size_t>(width) * 3;
        const std::string raw = inflate(found[2].data, (row + 1) * height);
        ASSERT_EQ(raw.size(), (row + 1) * height);
        for (int y = 0; y < height; ++y) {
            EXPECT_EQ(raw[y * (row + 1)], '\0');
            EXPECT_EQ(raw.substr(y * (row + 1) + 1, row),
                      std::string(reinterpret_cast<const char*>(image.rgb.data()) + y * row, row));
        }
    }
}

// The default screenshot placeholder (320x200, 192 KB of pixels) takes a few
// kilobytes, not the pixels' size.
TEST(StandinPng, PlaceholderIsCompressed) {
    EXPECT_LT(standin::encode_png(standin::placeholder_image(320, 200)).size(), 16u * 1024);
}

TEST(StandinPng, NoCommentNoTextChunk) {
    const auto found = chunks(standin::encode_png(standin::placeholder_image(4, 4)));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].type, "IDAT");
}

}  // namespace
