// The kinemat stand-in's DevTools helpers that need no browser: Base64
// decoding of a captured screenshot, and the demo browser's recorded port.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kinemat/cdp.hpp"
#include "unit/fleet/support.hpp"

namespace {

using standin::kinemat::cdp::base64_decode;

TEST(KinematCdp, Base64DecodesTheRfcVectorsAndRefusesMalformedText) {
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
        EXPECT_EQ(base64_decode(text), expected);
    }
}

TEST(KinematCdp, RecordedPortIsReadLeniently) {
    testing_support::ScratchDir dir;
    const standin::Context context{dir.path(), [] { return std::string(); }, 0};
    EXPECT_EQ(standin::kinemat::cdp::recorded_port(context), std::nullopt);  // nothing recorded
    const std::pair<const char*, std::optional<int>> cases[] = {
        {R"({"pid":7,"port":9222})", 9222},
        {R"({"port":"9222"})", std::nullopt},
        {R"({"port":0})", std::nullopt},
        {R"({"port":70000})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        testing_support::write_file(dir.path() / "kinemat" / "browser.json", text);
        EXPECT_EQ(standin::kinemat::cdp::recorded_port(context), expected);
    }
}

}  // namespace
