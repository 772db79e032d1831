/*
 * Exercises the path, time and text helpers through tables of cases, each run under SCOPED_TRACE
 * so a failure names its case. The home tests set or unset WENDLE_HOME and HOME with EnvVar
 * objects that live for one case only. The canonical-path tests build real directories and
 * symlinks in a scratch directory, so resolution is checked against the file system rather than
 * text alone. The time tests compare format_rfc3339 with fixed epoch offsets, and fleet::now with
 * the system clock read just before and after it.
 */
#include "fleet/files/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "fleet/text/utf8.hpp"
#include "unit/fleet/support.hpp"

namespace {

using testing_support::EnvVar;
using testing_support::ScratchDir;
namespace fs = std::filesystem;

// Reads the current uid's entry in the account database; it supplies the expected home when HOME
// is unset.
std::string account_home() { return ::getpwuid(::getuid())->pw_dir; }

TEST(FleetHome, FromEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> wendle_home, home;
        std::string expected;
    };
    // A non-empty WENDLE_HOME is used verbatim, with no trimming or tilde expansion. An empty or
    // unset one falls back to the home plus ".wendle", so HOME "/Users/x" gives
    // "/Users/x/.wendle". An empty HOME joined with ".wendle" leaves the relative path ".wendle".
    const Case cases[] = {
        {"fleet home as given, untrimmed", " ~/fleet ", "/Users/x", " ~/fleet "},
        {"empty fleet home is ignored", "", "/Users/x", "/Users/x/.wendle"},
        {"unset fleet home", std::nullopt, "/Users/x", "/Users/x/.wendle"},
        {"empty home gives a relative path", std::nullopt, "", ".wendle"},
        {"no HOME: the account database", std::nullopt, std::nullopt, account_home() + "/.wendle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set per case, so a nullopt field means the variable is absent for
        // that case.
        EnvVar fleet("WENDLE_HOME", c.wendle_home), home("HOME", c.home);
        EXPECT_EQ(fleet::fleet_home().string(), c.expected);
    }
}

TEST(HomeDir, EnvironmentFirstThenAccountDatabase) {
    {
        // An empty HOME is returned as an empty path; it does not fall through to the account
        // database.
        EnvVar home("HOME", "");
        EXPECT_EQ(fleet::home_dir(), fs::path(""));
    }
    // Only an unset HOME makes home_dir consult the account database.
    EnvVar home("HOME", std::nullopt);
    EXPECT_EQ(fleet::home_dir(), fs::path(account_home()));
}

TEST(ExpandTilde, Cases) {
    EnvVar home("HOME", "/Users/x");
    // Only a leading "~" that stands alone or is followed by "/" expands. Forms such as "~x",
    // "~~", a leading space or a "~" further along the path come back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"~", "/Users/x"},
        {"~/a/b", "/Users/x/a/b"},
        {"~/", "/Users/x/"},
        {"~//etc/hosts", "/etc/hosts"},  // an absolute remainder replaces the home
        {"~x/a", "~x/a"},
        {"/tmp/~/a", "/tmp/~/a"},
        {" ~/a", " ~/a"},
        {"~~", "~~"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fleet::expand_tilde(text), expected);
    }
}

TEST(PathStrings, Cases) {
    using fleet::json;
    struct Case {
        json value;
        std::optional<std::vector<std::string>> paths;
        std::string error;
    };
    // Elements are trimmed, and empty or all-space ones are dropped, so the first array yields two
    // paths. Errors begin with the name passed in ("allow"). A single element that is not a string
    // fails the whole array, even after valid ones. Any value that is not an array fails,
    // including an object keyed "0".
    const Case cases[] = {
        {json::array({"/a", "  ", "", " /b "}), std::vector<std::string>{"/a", "/b"}, ""},
        {json::array(), std::vector<std::string>{}, ""},
        {json::array({"/a", 3}), std::nullopt, "allow must contain only path strings"},
        {json::array({"/a", nullptr}), std::nullopt, "allow must contain only path strings"},
        {json::array({json::array({"/a"})}), std::nullopt, "allow must contain only path strings"},
        {json("/a"), std::nullopt, "allow must be an array of paths"},
        {json(nullptr), std::nullopt, "allow must be an array of paths"},
        {json::object({{"0", "/a"}}), std::nullopt, "allow must be an array of paths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto result = fleet::path_strings(c.value, "allow");
        if (c.paths) {
            // ASSERT returns from the test body, so a failed case also stops the cases after it.
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *c.paths);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(ResolveCanonical, WithRealLinks) {
    ScratchDir scratch;
    // The scratch path is canonicalised first, so links above it cannot make the expected paths
    // differ from the resolved ones.
    const fs::path root = fs::canonical(scratch.path());
    fs::create_directories(root / "real" / "inner");
    fs::create_directories(root / "a");
    fs::create_directories(root / "b" / "c");
    fs::create_directory_symlink(root / "real", root / "link");
    // "jump" points two levels down, so a ".." after it lands in "b" rather than back in "a".
    fs::create_directory_symlink(root / "b" / "c", root / "a" / "jump");
    // The link's target never exists, so this link stays dangling.
    fs::create_symlink(root / "nowhere", root / "dangling");

    // Trace of the third case: a/jump resolves to b/c, ".." then gives b, and x is appended to
    // give b/x. Components past a missing or dangling point are kept as text. A missing component
    // followed by ".." simply drops out. Paths under a root that does not exist are normalised
    // lexically, and "/.." stays at "/".
    const std::pair<fs::path, fs::path> cases[] = {
        // The shape of /tmp/../tmp/new/dir where /tmp is a link.
        {root / "link" / ".." / "link" / "new" / "dir", root / "real" / "new" / "dir"},
        {root / "link" / "inner", root / "real" / "inner"},
        // ".." applies to the resolved path, not to the text.
        {root / "a" / "jump" / ".." / "x", root / "b" / "x"},
        {root / "." / "link" / "." / "inner" / "", root / "real" / "inner"},
        {root / "dangling" / "x", root / "dangling" / "x"},
        {root / "missing" / ".." / "link", root / "real"},
        {"/velmora-no-such-root/a/../b", "/velmora-no-such-root/b"},
        {"/..", "/"},
        {"/", "/"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.string());
        EXPECT_EQ(fleet::resolve_canonical(input), expected);
    }
}

// macOS's layout in miniature: tmp is a relative link to private/tmp, so a
// path under tmp that does not exist yet resolves below private/tmp.
TEST(ResolveCanonical, TmpLinkedAsOnMacOs) {
    ScratchDir scratch;
    const fs::path root = fs::canonical(scratch.path());
    fs::create_directories(root / "private" / "tmp" / "made");
    // The target is relative, so it resolves against the link's own directory, root.
    fs::create_directory_symlink("private/tmp", root / "tmp");

    const fs::path real = root / "private" / "tmp";
    // Components that exist are resolved and any rest is appended, so tmp/new/file.txt lands under
    // private/tmp. ".." after tmp climbs from private/tmp to private.
    const std::pair<fs::path, fs::path> cases[] = {
        {root / "tmp" / ".." / "tmp" / "new" / "dir", real / "new" / "dir"},
        {root / "tmp" / "new" / "file.txt", real / "new" / "file.txt"},
        {root / "tmp" / "made" / "new", real / "made" / "new"},
        {root / "tmp", real},
        {root / "tmp" / "..", root / "private"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.string());
        EXPECT_EQ(fleet::resolve_canonical(input), expected);
    }
}

TEST(FormatRfc3339, Dates) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t millis;
        const char* text;
    };
    // Negative seconds count back from the epoch: -1 is the last second of the day before it, and
    // -86401 is one second earlier than one day before. The year cases around 1900 check the
    // century rule. Years are zero-padded to four digits, and a five-digit year is printed in
    // full.
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00.000Z"},
        {951782400, 0, "2000-02-29T00:00:00.000Z"},
        {-1, 0, "1969-12-31T23:59:59.000Z"},
        {-1, 999, "1969-12-31T23:59:59.999Z"},
        {-86400, 0, "1969-12-31T00:00:00.000Z"},
        {-86401, 0, "1969-12-30T23:59:59.000Z"},
        {1785834307, 42, "2026-08-04T09:05:07.042Z"},
        {1709251199, 5, "2024-02-29T23:59:59.005Z"},
        {-2203977600, 0, "1900-02-28T00:00:00.000Z"},  // 1900 has no leap day
        {-2203891200, 0, "1900-03-01T00:00:00.000Z"},
        {-62135596800, 0, "0001-01-01T00:00:00.000Z"},
        {-62167219200, 0, "0000-01-01T00:00:00.000Z"},
        {253402300800, 0, "10000-01-01T00:00:00.000Z"},
        {0, 1234, "1970-01-01T00:00:00.1234Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fleet::format_rfc3339(c.seconds, c.millis), c.text);
    }
}

TEST(Now, TextAndSecondsAgree) {
    auto before = std::chrono::system_clock::now();
    auto now = fleet::now();
    auto after = std::chrono::system_clock::now();
    EXPECT_TRUE(std::regex_match(now.rfc3339, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << now.rfc3339;
    auto to_seconds = [](auto t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
    // The lower bound is floored to a millisecond, so a value that has lost its sub-millisecond
    // part still passes.
    EXPECT_GE(now.seconds, std::floor(to_seconds(before) * 1000) / 1000);
    EXPECT_LE(now.seconds, to_seconds(after));
    // The seconds keep the clock's full precision; the text truncates them to
    // milliseconds (a double may round the last nanoseconds up across one).
    const auto text_at = [](long long millis) {
        // Splits a millisecond count into seconds and a remainder: 1500 gives 1 s and 500 ms. This
        // holds for the non-negative counts used here.
        return fleet::format_rfc3339(millis / 1000, static_cast<std::uint32_t>(millis % 1000));
    };
    // Both the current millisecond and the one before are accepted, because the double may round
    // just past a millisecond boundary.
    const auto millis_total = static_cast<long long>(std::floor(now.seconds * 1000));
    EXPECT_TRUE(now.rfc3339 == text_at(millis_total) || now.rfc3339 == text_at(millis_total - 1)) << now.rfc3339;
}

TEST(Utf8Lossy, ReplacesEachMaximalBadSequence) {
    // The replacement character's UTF-8 encoding, which each bad sequence in an expected value is
    // built from.
    const std::string fffd = "\xEF\xBF\xBD";
    // A truncated but otherwise valid prefix counts as one bad sequence and gets one replacement.
    // Overlong, surrogate and out-of-range forms get one replacement per byte. The three-byte
    // std::string keeps its embedded NUL, which must pass through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"h\xC3\xA9 \xE4\xB8\x96 \xF0\x9F\x9A\x80", "h\xC3\xA9 \xE4\xB8\x96 \xF0\x9F\x9A\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xFF", fffd},
        {"a\x80z", "a" + fffd + "z"},
        {"a\xE2\x82", "a" + fffd},                      // truncated at the end: one replacement
        {"\xE2\x82" "a", fffd + "a"},
        {"\xF0\x9F\x98", fffd},
        {"\xC0\xAF", fffd + fffd},                      // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},           // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE0\x80\x80", fffd + fffd + fffd},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},        // U+10FFFF itself
    };
    for (const auto& [bytes, expected] : cases) {
        // PrintToString escapes the bytes, so the trace stays readable for invalid input.
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_EQ(fleet::utf8_lossy(bytes), expected);
    }
}

}  // namespace
