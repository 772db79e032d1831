// The modern era's title and hints of every tool. Clients run read-only tools
// without asking, so a wrong hint is a security fault: the rules below are
// stated apart from the table, from what the tools do.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "catalogue.hpp"

namespace {

using toolport::ToolHints;

std::map<std::string, ToolHints> hints_by_name() {
    std::map<std::string, ToolHints> rows;
    for (auto& row : catalogue_hints()) {
        EXPECT_TRUE(rows.emplace(row.name, row).second) << "two rows for " << row.name;
    }
    return rows;
}

std::vector<toolport::Tool> every_tool() { return build_catalogue({.trader = true, .agent_send = true}); }

bool has_property(const toolport::Tool& tool, const std::string& name) {
    return tool.input_schema["properties"].contains(name);
}

}  // namespace

TEST(CatalogueHints, OneRowPerToolWithATitle) {
    auto rows = hints_by_name();
    const auto tools = every_tool();
    std::set<std::string> titles;
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.name);
        auto row = rows.find(tool.name);
        ASSERT_NE(row, rows.end());
        EXPECT_FALSE(row->second.title.empty());
        EXPECT_TRUE(titles.insert(row->second.title).second) << "title used twice: " << row->second.title;
    }
    EXPECT_EQ(rows.size(), tools.size()) << "a row names no tool";
}

// The tools a client may run without asking, named one by one.
TEST(CatalogueHints, ReadOnlyToolsAreExactlyTheseReads) {
    const std::set<std::string> reads = {
        "project_list",     "work_list",       "work_report",    "sessions",         "vault_search",
        "vault_read",       "project_brief",   "project_tree",   "project_files",    "fs_read",
        "fs_list",          "research_read",   "knowledge_search", "cron_list",      "cron_show",
        "cron_runs",        "whatsapp_recent", "telegram_recent", "dingtalk_recent", "lark_recent",
        "wecom_recent",     "lumafin_status",  "lumafin_project_list", "lumafin_gallery", "kinemat_check",
        "kinemat_apps",     "kinemat_read",    "kinemat_snapshot", "kinemat_wait",   "trade_report",
        "trade_account",    "trade_rules",     "trade_contract", "trade_diary_read", "trade_check",
        "agent_roster",
    };
    std::set<std::string> read_only;
    for (const auto& [name, row] : hints_by_name()) {
        if (row.read_only) read_only.insert(name);
        // For a read the other hints have one sensible value.
        if (row.read_only) { EXPECT_TRUE(!row.destructive && row.idempotent) << name; }
    }
    EXPECT_EQ(read_only, reads);
}

// Rules that follow from what whole families of tools do.
TEST(CatalogueHints, FamiliesFollowWhatTheyDo) {
    auto rows = hints_by_name();
    for (const auto& tool : every_tool()) {
        SCOPED_TRACE(tool.name);
        const ToolHints& row = rows[tool.name];
        const std::string& name = tool.name;
        const std::string& text = tool.description;
        // Sends go out as the operator, the fleet's bots or into an agent: never a read, never undoable.
        if (name.ends_with("_send")) { EXPECT_TRUE(!row.read_only && row.destructive && row.open_world); }
        // What the channels received was written by anyone.
        if (name.ends_with("_recent")) { EXPECT_TRUE(row.read_only && row.open_world); }
        // The program marks its own mutations and its arm-gated acts.
        if (text.contains("MUTATES")) { EXPECT_FALSE(row.read_only); }
        if (text.contains("Arm-gated")) { EXPECT_TRUE(!row.read_only && row.destructive && row.open_world); }
        // An argument that writes (a path to write, consuming, downloading,
        // dispatching an agent) makes the tool no read, whatever its default.
        for (const char* writing : {"out", "peek", "wait", "launch"}) {
            if (has_property(tool, writing)) { EXPECT_FALSE(row.read_only) << "argument " << writing; }
        }
        // Billed generation and orders spend money outside.
        if (text.contains("Costs real money") || text.contains("billed") || name == "trade_ask") {
            EXPECT_TRUE(!row.read_only && row.destructive && row.open_world);
        }
        if (name.starts_with("fs_") || name.starts_with("vault_")) { EXPECT_TRUE(row.read_only && !row.open_world); }
    }
}
