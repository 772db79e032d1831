// The stand-ins' PNG writer: checksums against their published check values,
// and a written file walked chunk by chunk, every CRC and the zlib stream
// checked and the pixels read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

// The bytes of a zlib stream made of stored blocks, checking its header,
// block lengths and Adler-32.
std::string inflate_stored(const std::string& stream) {
    EXPECT_EQ((static_cast<unsigned char>(stream[0]) * 256 + static_cast<unsigned char>(stream[1])) % 31, 0u);
    std::string out;
    std::size_t at = 2;
    for (bool last = false; !last;) {
        last = stream[at] & 1;
        EXPECT_EQ((stream[at] >> 1) & 3, 0) << "not a stored block";
        const unsigned length = static_cast<unsigned char>(stream[at + 1]) | static_cast<unsigned char>(stream[at + 2])
                                                                                 << 8;
        const unsigned complement =
            static_cast<unsigned char>(stream[at + 3]) | static_cast<unsigned char>(stream[at + 4]) << 8;
        EXPECT_EQ(length ^ 0xFFFFu, complement);
        out += stream.substr(at + 5, length);
        at += 5 + length;
    }
    EXPECT_EQ(be32(stream, at), standin::adler32(out));
    EXPECT_EQ(at + 4, stream.size());
    return out;
}

TEST(StandinPng, ChecksumsMatchTheirCheckValues) {
    EXPECT_EQ(standin::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(standin::crc32(""), 0u);
    EXPECT_EQ(standin::adler32("Wikipedia"), 0x11E60398u);
    EXPECT_EQ(standin::adler32(""), 1u);
}

TEST(StandinPng, WrittenFilesReadBack) {
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {200, 120}};  // the last needs two stored blocks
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

        const std::string raw = inflate_stored(found[2].data);
        const std::size_t row = static_cast<std::size_t>(width) * 3;
        ASSERT_EQ(raw.size(), (row + 1) * height);
        for (int y = 0; y < height; ++y) {
            EXPECT_EQ(raw[y * (row + 1)], '\0');
            EXPECT_EQ(raw.substr(y * (row + 1) + 1, row),
                      std::string(reinterpret_cast<const char*>(image.rgb.data()) + y * row, row));
        }
    }
}

TEST(StandinPng, NoCommentNoTextChunk) {
    const auto found = chunks(standin::encode_png(standin::placeholder_image(4, 4)));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].type, "IDAT");
}

}  // namespace
