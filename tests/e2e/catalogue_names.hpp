// Every tool the server may carry, by name, in the catalogue's fixed order:
// the core tools, the trade tools (the trader's four only with the trader
// role), the agent tools (agent_send only when switched on). A new tool is
// added here, at its place, and every count the tests check follows.
#pragma once

#include <string>
#include <vector>

namespace e2e {

using Names = std::vector<std::string>;

inline const Names core_tools = {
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
inline const Names trade_everyone_tools = {"trade_report",   "trade_account",    "trade_rules",
                                           "trade_contract", "trade_diary_read", "trade_check"};
inline const Names trade_trader_tools = {"trade_ask", "trade_reconcile", "trade_close", "trade_diary_write"};

// The names "tools/list" gives under the two switches.
inline Names catalogue_names(bool trader, bool agent_send) {
    Names names = core_tools;
    names.insert(names.end(), trade_everyone_tools.begin(), trade_everyone_tools.end());
    if (trader) names.insert(names.end(), trade_trader_tools.begin(), trade_trader_tools.end());
    names.push_back("agent_roster");
    if (agent_send) names.push_back("agent_send");
    return names;
}

}  // namespace e2e
