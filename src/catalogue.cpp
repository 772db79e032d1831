/*
 * Assembles the server's tool list as one vector whose order is the order clients see and the
 * order lookup uses. The core tools come first in a fixed sequence, then whatever trade::tools
 * returns for the trader switch, then the agent tools, of which the send tool depends on the
 * agent_send switch. Each helper builds its own vector, and build_catalogue moves the later ones
 * onto the end of the core one.
 */
#include "catalogue.hpp"

#include "agents/launch.hpp"
#include "agents/roster.hpp"
#include "agents/send.hpp"
#include "agents/sessions.hpp"
#include "fs/tools.hpp"
#include "gui/act.hpp"
#include "gui/dom.hpp"
#include "gui/perceive.hpp"
#include "knowledge/brainstorm.hpp"
#include "knowledge/briefs.hpp"
#include "knowledge/repo.hpp"
#include "knowledge/research.hpp"
#include "knowledge/search.hpp"
#include "knowledge/vault.hpp"
#include "ledger/claims.hpp"
#include "ledger/filing.hpp"
#include "ledger/listing.hpp"
#include "ledger/projects.hpp"
#include "media/gateway.hpp"
#include "media/lumafin.hpp"
#include "media/qwencloud.hpp"
#include "messaging/chat.hpp"
#include "messaging/doors.hpp"
#include "messaging/fleet_msg.hpp"
#include "messaging/schedules.hpp"
#include "trade/tools.hpp"

// Each module declares one function per tool; the order of the core list
// below is the order of "tools/list" and of lookup, and is kept here only.

namespace {

// Builds the tools that are present in every configuration, grouped by area; adding, removing or
// reordering a push_back here changes the listed order for every client, so a new tool belongs
// inside its group.
std::vector<toolport::Tool> core_tools() {
    std::vector<toolport::Tool> tools;
    // the work ledger
    tools.push_back(ledger::tool_project_list());
    tools.push_back(ledger::tool_work_list());
    tools.push_back(ledger::tool_work_file());
    tools.push_back(ledger::tool_work_claim());
    tools.push_back(ledger::tool_work_done());
    tools.push_back(ledger::tool_work_report());
    // sessions
    tools.push_back(agents::tool_sessions());
    // the vault
    tools.push_back(knowledge::tool_vault_search());
    tools.push_back(knowledge::tool_vault_read());
    // project notes and briefs
    tools.push_back(knowledge::tool_project_note());
    tools.push_back(knowledge::tool_project_brief());
    // repository reading
    tools.push_back(knowledge::tool_project_tree());
    tools.push_back(knowledge::tool_project_files());
    // approved folders
    tools.push_back(fsaccess::tool_fs_read());
    tools.push_back(fsaccess::tool_fs_list());
    // research, knowledge search, brainstorms
    tools.push_back(knowledge::tool_research_read());
    tools.push_back(knowledge::tool_research_save());
    tools.push_back(knowledge::tool_knowledge_search());
    tools.push_back(knowledge::tool_brainstorm_new());
    tools.push_back(knowledge::tool_brainstorm_grow());
    // media
    tools.push_back(media::tool_vexa_generate());
    tools.push_back(media::tool_qwencloud_image());
    tools.push_back(media::tool_qwencloud_video());
    tools.push_back(media::tool_qwencloud_speech());
    tools.push_back(media::tool_qwencloud_task());
    // schedules and fleet messages
    tools.push_back(messaging::tool_cron_list());
    tools.push_back(messaging::tool_cron_show());
    tools.push_back(messaging::tool_cron_runs());
    tools.push_back(messaging::tool_cron_add());
    tools.push_back(messaging::tool_cron_set());
    tools.push_back(messaging::tool_cron_pause());
    tools.push_back(messaging::tool_cron_resume());
    tools.push_back(messaging::tool_cron_rm());
    tools.push_back(messaging::tool_fleet_msg());
    tools.push_back(messaging::tool_fleet_inbox());
    // agent launch
    tools.push_back(agents::tool_agent_launch());
    // chat channels
    tools.push_back(messaging::tool_whatsapp_send());
    tools.push_back(messaging::tool_whatsapp_recent());
    tools.push_back(messaging::tool_telegram_send());
    tools.push_back(messaging::tool_telegram_recent());
    // door_tools returns several tools at once; they are moved in the order it returns them, so
    // their relative order is decided by that function rather than here.
    for (auto& tool : messaging::door_tools()) tools.push_back(std::move(tool));
    // the video suite
    tools.push_back(media::tool_lumafin_status());
    tools.push_back(media::tool_lumafin_project_save());
    tools.push_back(media::tool_lumafin_project_list());
    tools.push_back(media::tool_lumafin_project_open());
    tools.push_back(media::tool_lumafin_render());
    tools.push_back(media::tool_lumafin_compose());
    tools.push_back(media::tool_lumafin_edit());
    tools.push_back(media::tool_lumafin_gallery());
    tools.push_back(media::tool_lumafin_import());
    // GUI automation
    tools.push_back(gui::tool_kinemat_check());
    tools.push_back(gui::tool_kinemat_apps());
    tools.push_back(gui::tool_kinemat_read());
    tools.push_back(gui::tool_kinemat_snapshot());
    tools.push_back(gui::tool_kinemat_screenshot());
    tools.push_back(gui::tool_kinemat_click());
    tools.push_back(gui::tool_kinemat_type());
    tools.push_back(gui::tool_kinemat_key());
    tools.push_back(gui::tool_kinemat_press());
    tools.push_back(gui::tool_kinemat_run());
    tools.push_back(gui::tool_kinemat_dom());
    tools.push_back(gui::tool_kinemat_scroll());
    tools.push_back(gui::tool_kinemat_drag());
    tools.push_back(gui::tool_kinemat_hover());
    tools.push_back(gui::tool_kinemat_wait());
    // Returned by value; no switch affects this list, so it is the same under every configuration.
    return tools;
}

// Passes the trader switch straight through; which trade tools appear, and how many, is decided
// entirely by trade::tools.
std::vector<toolport::Tool> trade_tools(bool trader) { return trade::tools(trader); }

// The roster is always offered, and agent_send adds the send tool after it: with agent_send false
// the list holds one tool, with true it holds two.
std::vector<toolport::Tool> agent_tools(bool agent_send) {
    std::vector<toolport::Tool> tools;
    tools.push_back(agents::tool_agent_roster());
    if (agent_send) tools.push_back(agents::tool_agent_send());
    return tools;
}

}  // namespace

// Moving each appended tool out of the temporary vectors avoids copying it, and the temporaries
// are then discarded. With both switches off the result is the core list, the trade tools for
// trader=false, and the roster alone.
std::vector<toolport::Tool> build_catalogue(const CatalogueSwitches& switches) {
    auto tools = core_tools();
    for (auto& tool : trade_tools(switches.trader)) tools.push_back(std::move(tool));
    for (auto& tool : agent_tools(switches.agent_send)) tools.push_back(std::move(tool));
    return tools;
}
