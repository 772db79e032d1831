/*
 * Builds the fleet_msg and fleet_inbox tools over the companion's "msg" and "inbox" subcommands. A
 * send puts "to" and the optional "from" on the command line and hands the text to the call as its
 * standard input. An inbox read always asks for JSON and adds "--peek" unless told otherwise.
 * After the run, the send tool's output is reshaped by fleet_msg_answer.
 */
#include "messaging/fleet_msg.hpp"

namespace messaging {

using toolport::json;
using toolport::ToolOutput;

namespace {

namespace arg = toolport::arg;

const toolport::Params msg_params{
    arg::text("to", "agent designation | peer node | agent@peer").needed(),
    arg::text("text").needed(),
    arg::text("from", "optional sender designation"),
};

// Only "peek" given as JSON false marks messages read: listing must not
// consume them by accident.
const toolport::Params inbox_params{
    arg::boolean("all", "include already-read messages (default false)"),
    arg::boolean("peek", "default TRUE (list without marking read); false marks listed messages read"),
    arg::text("agent", "narrow to messages addressed to one agent (+ broadcasts)"),
};

}  // namespace

fleet::Built fleet_msg_call(const json& args) {
    const toolport::Arguments in(msg_params, args);
    // "to" is checked before "text", so a call missing both is refused for "to".
    auto to = in.required_text("to");
    if (!to) return toolport::unexpected(to.error());
    auto text = in.required_text("text");
    if (!text) return toolport::unexpected(text.error());
    fleet::CommandLine line(fleet::companion, {"msg"});
    line.text("to", std::move(*to));
    if (auto from = in.filled("from")) line.option("--from", "from", std::move(*from));
    // The text is the call's input, not an argument, and the limit is fleet_msg_limit_seconds
    // (60).
    return fleet::call_of(std::move(line), std::move(*text), fleet_msg_limit_seconds);
}

fleet::Built fleet_inbox_call(const json& args) {
    const toolport::Arguments in(inbox_params, args);
    fleet::CommandLine line(fleet::companion, {"inbox", "--json"});
    fleet::add_flag(line, in, "all", "--all");
    // Defaults to true, so {} runs inbox --json --peek, while {"all": true, "peek": false} runs
    // inbox --json --all.
    if (in.flag("peek", true)) line.word("--peek");
    if (auto agent = in.filled("agent")) line.option("--agent", "agent", std::move(*agent));
    return fleet::call_of(std::move(line), std::nullopt, fleet_inbox_limit_seconds);
}

ToolOutput fleet_msg_answer(const ToolOutput& result) {
    // Errors and successes with output pass through unchanged; only an empty success becomes
    // "sent".
    if (!result.is_error && result.text.empty()) return ToolOutput::success("sent");
    return result;
}

namespace {

// Matches the shape signature that program_handler takes; the arguments play no part.
ToolOutput shape_fleet_msg(const ToolOutput& result, const json& /*args*/) {
    return fleet_msg_answer(result);
}

}  // namespace

toolport::Tool tool_fleet_msg() {
    return toolport::Tool(
        "fleet_msg",
        "Send a durable fleet message (wendle msg): to an agent designation, a peer node, or agent@peer. The body "
        "rides stdin, never argv. Returns when the ledger/file-drop has the message; delivery to a live pane is the "
        "recipient's next inbox read.",
        toolport::schema(msg_params), fleet::program_handler(fleet::acting(fleet_msg_call), shape_fleet_msg));
}

toolport::Tool tool_fleet_inbox() {
    return toolport::Tool(
        "fleet_inbox",
        "Read inbound fleet messages (wendle inbox). READ-ONLY: marks nothing read by default — pass peek=false to "
        "consume (mark read) what you list.",
        toolport::schema(inbox_params), fleet::program_handler(fleet::acting(fleet_inbox_call)));
}

}  // namespace messaging
