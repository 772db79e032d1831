// The tool families' argument builders on any JSON arguments: every pure
// builder gets the same document and must answer a call or a refusal without
// throwing. Checked on each call: no NUL byte in an argument unless the
// arguments held one (the process runner refuses those before spawning), the
// text sent on standard input is not also on the command line (unless another
// member carries the same text), and the limit is within the family's range.
// Input that is no JSON still goes to knowledge's search-term splitter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

#include "agents/launch.hpp"
#include "agents/send.hpp"
#include "agents/sessions.hpp"
#include "gui/act.hpp"
#include "gui/dom.hpp"
#include "gui/perceive.hpp"
#include "harness.hpp"
#include "knowledge/brainstorm.hpp"
#include "knowledge/briefs.hpp"
#include "knowledge/repo.hpp"
#include "knowledge/research.hpp"
#include "knowledge/search.hpp"
#include "media/gateway.hpp"
#include "media/lumafin.hpp"
#include "media/qwencloud.hpp"
#include "messaging/channels.hpp"
#include "messaging/chat.hpp"
#include "messaging/fleet_msg.hpp"
#include "messaging/schedules.hpp"
#include "trade/tools.hpp"
#include "trade/wendle_trade.hpp"

namespace {

using fleet::Call;
using toolport::json;

void require(bool holds) {
    if (!holds) std::abort();
}

// Says which call broke an invariant before the fuzzer reports it.
void require(bool holds, const Call& call, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "%s: argv", what);
    for (const auto& arg : call.args) std::fprintf(stderr, " [%s]", arg.c_str());
    std::fprintf(stderr, " limit %lld stdin [%s]\n", static_cast<long long>(call.limit),
                 call.input ? call.input->c_str() : "");
    std::abort();
}

bool holds_nul(const json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().contains('\0');
    if (value.is_array() || value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (key.contains('\0') || holds_nul(item)) return true;
        }
    }
    return false;
}

// How many top-level string members carry `text`, as given or trimmed.
std::size_t members_carrying(const json& args, const std::string& text) {
    std::size_t count = 0;
    if (!args.is_object()) return count;
    for (const auto& member : args) {
        if (!member.is_string()) continue;
        const auto& value = member.get_ref<const std::string&>();
        if (value == text || toolport::trim(value) == text) ++count;
    }
    return count;
}

void check_call(const json& args, bool nul_given, const Call& call, std::int64_t low, std::int64_t high) {
    for (const auto& arg : call.args) require(nul_given || !arg.contains('\0'), call, "NUL in an argument");
    require(call.limit >= low && call.limit <= high, call, "limit out of range");
    if (!call.input || call.input->empty()) return;
    // The member that carries the text counts once; another one may put the
    // same text on the command line.
    const bool on_command_line = std::ranges::find(call.args, *call.input) != call.args.end();
    require(!on_command_line || members_carrying(args, *call.input) >= 2, call, "stdin text on the command line");
}

// A call's limit is in seconds; 0: the program runs without one.
void check_built(const json& args, bool nul_given, const fleet::Built& built, std::int64_t low, std::int64_t high) {
    if (built) check_call(args, nul_given, *built, low, high);
    else require(built.error().is_error);
}

constexpr std::int64_t longest_companion_limit =
    std::max({media::qwencloud_wait_limit_seconds, media::lumafin_render_limit_seconds,
              media::slow_media_limit_seconds});

void companion_builders(const json& args, bool nul_given) {
    using Builder = std::function<fleet::Built(const json&)>;
    const Builder builders[] = {
        knowledge::knowledge_search_call, knowledge::brainstorm_new_call, knowledge::brainstorm_grow_call,
        knowledge::research_read_call,    knowledge::research_save_call,  knowledge::project_note_call,
        knowledge::project_brief_call,    media::vexa_generate_call,      media::qwencloud_image_call,
        media::qwencloud_video_call,      media::qwencloud_speech_call,   media::qwencloud_task_call,
        media::lumafin_status_call,       media::lumafin_gallery_call,    media::lumafin_import_call,
        media::lumafin_edit_call,         media::lumafin_compose_call,    media::lumafin_render_call,
        media::lumafin_project_list_call, media::lumafin_project_open_call, media::lumafin_project_save_call,
    };
    for (const auto& build : builders) check_built(args, nul_given, build(args), 1, longest_companion_limit);
}

void messaging_builders(const json& args, bool nul_given) {
    using Builder = std::function<fleet::Built(const json&)>;
    const Builder builders[] = {
        messaging::cron_show_call,
        messaging::cron_runs_call,
        messaging::cron_set_call,
        messaging::cron_rm_call,
        messaging::fleet_msg_call,
        messaging::whatsapp_send_call,
        [](const json& a) { return messaging::cron_toggle_call("pause", a); },
        [](const json& a) { return messaging::channel_send_call("dingtalk", a); },
    };
    for (const auto& build : builders) check_built(args, nul_given, build(args), 1, longest_companion_limit);
    for (const auto& call : {messaging::fleet_inbox_call(args), messaging::whatsapp_recent_call(args),
                             messaging::channel_recent_call("telegram", args)})
        check_built(args, nul_given, call, 1, longest_companion_limit);
    auto required = messaging::cron_add_required(args);
    if (!required) return require(required.error().is_error);
    const std::string node = messaging::cron_add_node(args).value_or("this-node");
    // What cron_add_required let through is never refused afterwards.
    auto call = messaging::cron_add_call(*required, node, args);
    require(call.has_value());
    check_call(args, nul_given, *call, 1, longest_companion_limit);
}

void gui_builders(const json& args, bool nul_given) {
    fleet::Built (*const acts[])(const json&) = {gui::click_invocation,  gui::type_invocation,   gui::key_invocation,
                                 gui::press_invocation,  gui::run_invocation,    gui::scroll_invocation,
                                 gui::drag_invocation,   gui::hover_invocation,  gui::dom_invocation,
                                 gui::snapshot_invocation,  gui::screenshot_call};
    for (auto build : acts) check_built(args, nul_given, build(args), gui::read_limit, gui::chain_limit);
    // The wait runs for its own time-out and five seconds more.
    check_built(args, nul_given, gui::wait_invocation(args), 6, std::numeric_limits<std::int64_t>::max());
}

void agent_and_trade_builders(const json& args, bool nul_given) {
    check_built(args, nul_given, agents::launch_call(args), 1, longest_companion_limit);
    check_call(args, nul_given, agents::sessions_call(args), 1, longest_companion_limit);
    if (auto order = trade::order_args(args)) {
        const Call call{.program = &trade::wendle_trade, .args = std::move(*order)};
        check_call(args, nul_given, call, 0, 0);
    } else {
        require(order.error().is_error);
    }
    for (const auto& call : {trade::check_call(args), trade::ask_call(args, "mcp:research"), trade::close_call(args),
                             trade::diary_write_call(args)})
        check_built(args, nul_given, call, 0, 0);
    if (auto to = toolport::str(args, "to"), text = toolport::str(args, "text"); to && text)
        check_built(args, nul_given, agents::send_call(*to, *text), 0, 0);
}

void knowledge_readers(const json& args) {
    const auto limits = knowledge::tree_limits(args);
    require(limits.depth >= 0 && limits.depth <= knowledge::max_tree_depth);
    require(limits.max_entries >= knowledge::min_tree_entries && limits.max_entries <= knowledge::max_tree_entries);
    knowledge::batch_paths(args);
    if (auto query = toolport::str(args, "query"))
        for (const auto& term : knowledge::search_terms(*query)) require(!toolport::trim(term).empty());
}

// The speed of a clip edit as sent: a plain decimal that reads back the same.
void speed_texts(const json& args) {
    const json* speed = args.is_object() && args.contains("speed") ? &args["speed"] : nullptr;
    if (!speed || !speed->is_number()) return;
    const double value = speed->get<double>();
    const std::string text = media::speed_text(value);
    require(text.find_first_of("eE") == std::string::npos);
    require(std::strtod(text.c_str(), nullptr) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::bytes(data, size);
    const json args = json::parse(text, nullptr, false);
    if (args.is_discarded()) {
        for (const auto& term : knowledge::search_terms(text)) require(!toolport::trim(term).empty());
        return 0;
    }
    const bool nul_given = holds_nul(args);
    companion_builders(args, nul_given);
    messaging_builders(args, nul_given);
    gui_builders(args, nul_given);
    agent_and_trade_builders(args, nul_given);
    knowledge_readers(args);
    speed_texts(args);
    return 0;
}
