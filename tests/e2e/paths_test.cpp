// The binary with WENDLE_HOME away from the home directory: the ledger comes
// from the fleet home, a project's brief from the home directory's .wendle.
#include <fstream>

#include <gtest/gtest.h>

#include "e2e/fixture.hpp"
#include "unit/ledger/ledger_fixture.hpp"

namespace {

using namespace ledger_test;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FleetHomeElsewhere, WorkListFindsTheKeyInTheHomeDirectorysBrief) {
    e2e::TempDir elsewhere;
    const fs::path fleet = elsewhere.path() / "fleet";
    const fs::path ledger = fleet / "ledger.db";
    fs::create_directories(fleet);
    ASSERT_TRUE(ledger::create_companion_ledger(ledger.string()));
    exec(ledger, "INSERT INTO project_goals (id, project_key, text, done, status, sort, created_at) "
                 "VALUES ('B41EF000-0000-4000-8000-000000000001', '-from-home', 'briefed goal', 0, 'open', 0, 1)");
    // A decoy under the fleet home names another key: it must not be read.
    write_file(fleet / "projects/briefed/overview.md", "**Key:** `-from-fleet`\n");

    e2e::Server server({.env = {{"WENDLE_HOME", fleet.string()}}});
    write_file(server.home() / ".wendle/projects/briefed/overview.md", "# Briefed\n**Key:** `-from-home`\n");

    const auto listed = server.call("work_list", {{"project_key", "briefed"}});
    ASSERT_FALSE(listed.is_error) << listed.text;
    const auto answer = e2e::json::parse(listed.text);
    ASSERT_TRUE(answer.contains("goals")) << listed.text;
    const auto& goals = answer.at("goals");
    ASSERT_EQ(goals.size(), 1u) << listed.text;
    EXPECT_EQ(goals[0].value("text", ""), "briefed goal");  // the goal filed under the home brief's key
}

}  // namespace
