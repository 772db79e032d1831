// What the modern protocol era shows of each tool beside its name, description
// and schema: a human title and four behaviour hints. Clients run read-only
// tools without asking, so every row says what the tool really does:
//
// - read-only: the call changes nothing anywhere (the fs audit log, the
//   server's own record, aside). A tool that can write, consume, send or act
//   under some argument is not read-only.
// - destructive: the call can change or remove what exists, or acts where
//   nothing can be taken back: a message sent as someone, money spent, an
//   order, input into another program. False when it only adds records or
//   files of its own.
// - idempotent: repeating the call with the same arguments adds no effect.
// - open world: the call reaches beyond the fleet's own stores and machines:
//   people on the messaging channels (what it sends, or what they wrote), paid
//   cloud services, the broker, a live browser or any app through GUI input,
//   or agents that run on their own and spend money. The ledger, the knowledge
//   stores, approved folders, the scheduler's records and the local GUI's
//   state are closed.
//
// docs/tools.md shows this table; tests/unit/catalogue_hints_test.cpp checks it.
#include "catalogue.hpp"

namespace {

using toolport::ToolHints;

ToolHints reads(std::string name, std::string title, bool open_world = false) {
    return {std::move(name), std::move(title), true, false, true, open_world};
}

struct Effect {
    bool destructive;
    bool idempotent;
    bool open_world;
};

ToolHints writes(std::string name, std::string title, Effect effect) {
    return {std::move(name), std::move(title), false, effect.destructive, effect.idempotent, effect.open_world};
}

constexpr Effect adds{false, false, false};            // new records or files of its own
constexpr Effect changes{true, true, false};           // sets existing state to a given value
constexpr Effect acts_outside{true, false, true};      // sends, spends, orders, or drives another program
constexpr Effect sets_in_motion{false, false, true};   // adds work that agents then carry out

}  // namespace

std::vector<ToolHints> catalogue_hints() {
    return {
        // the work ledger
        reads("project_list", "List projects"),
        reads("work_list", "List open work"),
        writes("work_file", "File a goal or todo", sets_in_motion),  // launch:true dispatches an agent
        writes("work_claim", "Claim a goal", {false, true, false}),  // compare-and-set: never takes a held goal
        writes("work_done", "Complete a work item", changes),
        reads("work_report", "Report a work item's outcome"),
        reads("sessions", "List agent sessions"),
        // knowledge
        reads("vault_search", "Search the vault"),
        reads("vault_read", "Read a vault note"),
        writes("project_note", "Note a fact in a project brief", adds),
        reads("project_brief", "Read a project brief"),
        reads("project_tree", "List a project's files"),
        reads("project_files", "Read a project's files"),
        reads("fs_read", "Read an approved file"),
        reads("fs_list", "List an approved folder"),
        reads("research_read", "Read research"),
        writes("research_save", "Save research", adds),  // appends a dated section, never overwrites
        reads("knowledge_search", "Search project knowledge"),
        writes("brainstorm_new", "Draw a brainstorm", adds),  // a new file under a free name
        writes("brainstorm_grow", "Grow a brainstorm", adds),
        // media: every generation is billed
        writes("vexa_generate", "Generate media", acts_outside),
        writes("qwencloud_image", "Generate images (Qwen Cloud)", acts_outside),
        writes("qwencloud_video", "Generate a video (Qwen Cloud)", acts_outside),
        writes("qwencloud_speech", "Synthesize speech (Qwen Cloud)", acts_outside),
        writes("qwencloud_task", "Check a Qwen Cloud task", {false, false, true}),  // wait:true downloads the result
        // schedules
        reads("cron_list", "List schedules"),
        reads("cron_show", "Show a schedule"),
        reads("cron_runs", "List a schedule's runs"),
        writes("cron_add", "Add a schedule", sets_in_motion),
        writes("cron_set", "Change a schedule's task", {true, true, true}),
        writes("cron_pause", "Pause a schedule", changes),
        writes("cron_resume", "Resume a schedule", {true, true, true}),
        writes("cron_rm", "Remove a schedule", changes),
        // fleet messages and agents
        writes("fleet_msg", "Send a fleet message", sets_in_motion),
        writes("fleet_inbox", "Read fleet messages", {true, false, true}),  // peek:false marks them read
        writes("agent_launch", "Launch an agent", acts_outside),
        // chat channels: sends go out as the operator or the fleet's bots; what
        // arrives was written by anyone
        writes("whatsapp_send", "Send a WhatsApp message", acts_outside),
        reads("whatsapp_recent", "Read WhatsApp messages", true),
        writes("telegram_send", "Send a Telegram message", acts_outside),
        reads("telegram_recent", "Read Telegram messages", true),
        writes("dingtalk_send", "Send a DingTalk message", acts_outside),
        reads("dingtalk_recent", "Read DingTalk messages", true),
        writes("lark_send", "Send a Lark message", acts_outside),
        reads("lark_recent", "Read Lark messages", true),
        writes("wecom_send", "Send a WeCom message", acts_outside),
        reads("wecom_recent", "Read WeCom messages", true),
        // the video suite
        reads("lumafin_status", "Check the video suites"),
        writes("lumafin_project_save", "Save a video project", changes),  // saving a name again replaces it
        reads("lumafin_project_list", "List video projects"),
        writes("lumafin_project_open", "Open a video project in the editor", changes),
        writes("lumafin_render", "Render a video", acts_outside),  // generates frames; may save a project
        writes("lumafin_compose", "Compose a video from clips", adds),
        writes("lumafin_edit", "Edit a video", adds),  // writes a new file
        reads("lumafin_gallery", "List gallery assets"),
        writes("lumafin_import", "Import media into the gallery", adds),
        // GUI automation: reads of the local screen, and acts (input into any
        // app, a browser included), which the operator's arm gate guards
        reads("kinemat_check", "Check GUI permissions"),
        reads("kinemat_apps", "List running apps"),
        reads("kinemat_read", "Read the focused window"),
        reads("kinemat_snapshot", "Snapshot an app's elements"),
        writes("kinemat_screenshot", "Take a screenshot", {true, false, false}),  // `out` may name any file
        writes("kinemat_click", "Click", acts_outside),
        writes("kinemat_type", "Type text", acts_outside),
        writes("kinemat_key", "Press a key combination", acts_outside),
        writes("kinemat_press", "Click through labels", acts_outside),
        writes("kinemat_run", "Run a GUI script", acts_outside),
        writes("kinemat_dom", "Drive a browser page", acts_outside),
        writes("kinemat_scroll", "Scroll", acts_outside),
        writes("kinemat_drag", "Drag", acts_outside),
        writes("kinemat_hover", "Hover", acts_outside),
        reads("kinemat_wait", "Wait for a GUI condition"),
        // trading
        reads("trade_report", "Trading report"),
        reads("trade_account", "Trading account", true),  // live from the broker
        reads("trade_rules", "Trading gate rules"),
        reads("trade_contract", "Trading proposal contract"),
        reads("trade_diary_read", "Read the trading diary"),
        reads("trade_check", "Check an order against the gate", true),
        writes("trade_ask", "Propose an order", acts_outside),
        writes("trade_reconcile", "Reconcile orders with the broker", {false, true, true}),
        writes("trade_close", "Record a closed position", {true, false, false}),
        writes("trade_diary_write", "Write the trading diary", adds),
        // agents
        reads("agent_roster", "List addressable agents"),
        writes("agent_send", "Send a message into an agent session", acts_outside),
    };
}
