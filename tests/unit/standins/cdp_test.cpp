// The kinemat stand-in's DevTools helper that needs no browser: the demo
// browser's recorded port.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kinemat/cdp.hpp"
#include "unit/fleet/support.hpp"

namespace {

TEST(KinematCdp, RecordedPortIsReadLeniently) {
    testing_support::ScratchDir dir;
    // The file written below under dir/kinemat is read through this context, so it is rooted at
    // the scratch directory.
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
        // Each case overwrites the same file, so every read sees only that case's text.
        testing_support::write_file(dir.path() / "kinemat" / "browser.json", text);
        EXPECT_EQ(standin::kinemat::cdp::recorded_port(context), expected);
    }
}

}  // namespace
