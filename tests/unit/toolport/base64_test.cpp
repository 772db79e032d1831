#include <toolport/base64.hpp>

#include <gtest/gtest.h>

namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(toolport::base64_encode(bytes), text);
    }
}

// The two characters beyond the letters and digits, and bytes above 0x7F.
TEST(Base64, HighBytesUseTheStandardAlphabet) {
    EXPECT_EQ(toolport::base64_encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
    EXPECT_EQ(toolport::base64_encode(std::string("\x00\x10\x83\x10\x51\x87", 6)), "ABCDEFGH");
    EXPECT_EQ(toolport::base64_encode(std::string("\x89PNG\r\n\x1a\n", 8)), "iVBORw0KGgo=");
}

TEST(Base64, DecodesTheRfcVectorsAndRefusesMalformedText) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"/+8A", std::string("\xff\xef\x00", 3)},
        {"Zm9", std::nullopt},       // not a whole group
        {"Zm9v!A==", std::nullopt},  // outside the alphabet
        {"Z===", std::nullopt},      // three pads
        {"Zg==Zm8=", std::nullopt},  // padding before the end
        {"Zm=v", std::nullopt},      // a pad inside a group
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(toolport::base64_decode(text), expected);
    }
}

}  // namespace
