// The whole catalogue as "tools/list" gives it, under each of the two
// switches: 77 tools by default, 81 with the trader role, 78 with agent_send
// on, 82 with both, always in the one fixed order.
//
// NOTE: this pins the complete catalogue. It passes only once every tool
// family is registered; while some family is still missing it fails, and the
// failure lists the missing names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/fixture.hpp"
#include "e2e/stub_helpers.hpp"

using e2e::json;

namespace {

using Names = std::vector<std::string>;

const Names core = {
    "project_list",         "work_list",           "work_file",          "work_claim",         "work_done",
    "work_report",          "sessions",            "vault_search",       "vault_read",         "project_note",
    "project_brief",        "project_tree",        "project_files",      "fs_read",            "fs_list",
    "research_read",        "research_save",       "knowledge_search",   "brainstorm_new",     "brainstorm_grow",
    "vexa_generate",        "qwencloud_image",     "qwencloud_video",    "qwencloud_speech",   "qwencloud_task",
    "cron_list",            "cron_show",           "cron_runs",          "cron_add",           "cron_set",
    "cron_pause",           "cron_resume",         "cron_rm",            "fleet_msg",          "fleet_inbox",
    "agent_launch",         "whatsapp_send",       "whatsapp_recent",    "telegram_send",      "telegram_recent",
    "dingtalk_send",        "dingtalk_recent",     "lark_send",          "lark_recent",        "wecom_send",
    "wecom_recent",         "lumafin_status",      "lumafin_project_save", "lumafin_project_list",
    "lumafin_project_open", "lumafin_render",      "lumafin_compose",    "lumafin_edit",       "lumafin_gallery",
    "lumafin_import",       "kinemat_check",       "kinemat_apps",       "kinemat_read",       "kinemat_snapshot",
    "kinemat_screenshot",   "kinemat_click",       "kinemat_type",       "kinemat_key",        "kinemat_press",
    "kinemat_run",          "kinemat_dom",         "kinemat_scroll",     "kinemat_drag",       "kinemat_hover",
    "kinemat_wait",
};
const Names trade_everyone = {"trade_report",   "trade_account",    "trade_rules",
                              "trade_contract", "trade_diary_read", "trade_check"};
const Names trade_trader = {"trade_ask", "trade_reconcile", "trade_close", "trade_diary_write"};

Names expected(bool trader, bool agent_send) {
    Names names = core;
    names.insert(names.end(), trade_everyone.begin(), trade_everyone.end());
    if (trader) names.insert(names.end(), trade_trader.begin(), trade_trader.end());
    names.push_back("agent_roster");
    if (agent_send) names.push_back("agent_send");
    return names;
}

TEST(Catalogue, CountsAndOrderUnderEachSwitch) {
    ASSERT_EQ(core.size(), 70u);
    struct Case {
        const char* role;        // WENDLE_TRADE_MCP_ROLE, or null for unset
        const char* agent_send;  // WENDLE_MCP_AGENT_SEND, or null for unset
        std::size_t count;
    };
    const Case cases[] = {
        {nullptr, nullptr, 77},
        {"trader", nullptr, 81},
        {nullptr, "on", 78},
        {"trader", "on", 82},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("role=") + (c.role ? c.role : "(unset)") +
                     " agent_send=" + (c.agent_send ? c.agent_send : "(unset)"));
        e2e::Server::Options options;
        options.env["WENDLE_TRADE_MCP_ROLE"] = c.role ? std::optional<std::string>(c.role) : std::nullopt;
        options.env["WENDLE_MCP_AGENT_SEND"] = c.agent_send ? std::optional<std::string>(c.agent_send) : std::nullopt;
        e2e::Server server(options);
        const Names want = expected(c.role != nullptr, c.agent_send != nullptr);
        ASSERT_EQ(want.size(), c.count);
        const Names got = e2e::tool_names(server);
        for (const auto& name : want)
            EXPECT_TRUE(std::ranges::find(got, name) != got.end()) << "missing: " << name;
        EXPECT_EQ(got.size(), c.count);
        EXPECT_EQ(got, want);
    }
}

}  // namespace
