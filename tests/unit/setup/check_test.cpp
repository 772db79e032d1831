/*
 * Tests for the setup checks. missing_schema is run against a scratch SQLite file and a path that
 * does not exist. find_program is tried on explicit paths, on names looked up in PATH and on an
 * executable bit that is first missing and then set. render is checked for the exact report text
 * of three findings.
 */
#include "setup/check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "sqlite/sqlite.hpp"
#include "unit/ledger/ledger_scratch.hpp"

namespace setup {
namespace {

namespace fs = std::filesystem;

TEST(SetupCheck, MissingSchemaNamesTablesAndColumns) {
    ledger_test::ScratchDir dir;
    const fs::path file = dir.path() / "some.db";
    {
        auto db = sqlite::Connection::open(file.string(), sqlite::read_write | sqlite::create);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("CREATE TABLE present (a TEXT, b TEXT);"));
    }
    // "present" lacks column c and "absent" does not exist. The result lists them in the order of
    // needs, and names a missing table alone, without its columns.
    const std::vector<SchemaNeed> needs{{"present", {"a", "b", "c"}}, {"absent", {"x"}}};
    const auto found = missing_schema(file, needs);
    EXPECT_EQ(found.value_or(std::vector<std::string>{}), (std::vector<std::string>{"present.c", "absent"}));
    // An empty string here means missing_schema returned a value, not an error.
    EXPECT_EQ(found ? "" : found.error(), "");

    // The parent directory is missing too. An error is expected, and the following check proves
    // that no directory was made along the way.
    const auto unreadable = missing_schema(dir.path() / "nowhere" / "none.db", needs);
    EXPECT_NE(unreadable ? "" : unreadable.error(), "") << "a missing file is reported, never created";
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(SetupCheck, FindProgramFollowsPathAndNeedsExecutableFiles) {
    ledger_test::ScratchDir dir;
    const fs::path tool = dir.path() / "tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    // The file exists but has no execute permission, so no path is returned.
    EXPECT_EQ(find_program(tool.string()), fs::path()) << "not executable yet";
    ::chmod(tool.c_str(), 0755);
    EXPECT_EQ(find_program(tool.string()), tool);
    // A bare name is looked up in PATH, so only the file name is checked.
    EXPECT_EQ(find_program("sh").filename(), "sh");
    EXPECT_EQ(find_program("no-such-program-here"), fs::path());
    EXPECT_EQ(find_program(""), fs::path());
}

TEST(SetupCheck, RenderMarksEachVerdictAndCountsWhatToFix) {
    const std::vector<Finding> findings{{"ledger", "/l.db", Verdict::fix, "missing"},
                                        {"vault", "/v", Verdict::warn, "empty"},
                                        {"git", "git", Verdict::ok, "runs /usr/bin/git"}};
    // Labels are padded to six columns and each detail is indented six spaces. The closing line
    // counts the FIX findings.
    EXPECT_EQ(render(findings),
              "FIX   ledger: /l.db\n      missing\n"
              "warn  vault: /v\n      empty\n"
              "ok    git: git\n      runs /usr/bin/git\n"
              "1 item(s) marked FIX make tools fail; see docs/configuration.md.\n");
}

}  // namespace
}  // namespace setup
