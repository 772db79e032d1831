#include "messaging/fleet_msg.hpp"

namespace messaging {

using toolport::json;
using toolport::ToolOutput;

namespace {

// Only "peek" given as JSON false marks messages read: listing must not
// consume them by accident.
bool consumes(const json& args) {
    if (!args.is_object()) return false;
    auto peek = args.find("peek");
    return peek != args.end() && peek->is_boolean() && !peek->get<bool>();
}

}  // namespace

fleet::Built fleet_msg_call(const json& args) {
    auto to = toolport::required_str(args, "to");
    if (!to) return toolport::unexpected(to.error());
    auto text = toolport::required_str(args, "text");
    if (!text) return toolport::unexpected(text.error());
    fleet::CommandLine line(fleet::companion, {"msg"});
    line.text("to", std::move(*to));
    if (auto from = fleet::non_blank(args, "from")) line.option("--from", "from", std::move(*from));
    return fleet::call_of(std::move(line), std::move(*text), fleet_msg_limit_seconds);
}

fleet::Built fleet_inbox_call(const json& args) {
    fleet::CommandLine line(fleet::companion, {"inbox", "--json"});
    if (toolport::flag(args, "all")) line.word("--all");
    if (!consumes(args)) line.word("--peek");
    if (auto agent = fleet::non_blank(args, "agent")) line.option("--agent", "agent", std::move(*agent));
    return fleet::call_of(std::move(line), std::nullopt, fleet_inbox_limit_seconds);
}

ToolOutput fleet_msg_answer(const ToolOutput& result) {
    if (!result.is_error && result.text.empty()) return ToolOutput::success("sent");
    return result;
}

namespace {

ToolOutput shape_fleet_msg(const ToolOutput& result, const json& /*args*/) {
    return fleet_msg_answer(result);
}

}  // namespace

toolport::Tool tool_fleet_msg() {
    json schema = {
        {"type", "object"},
        {"properties",
         {
             {"to", {{"type", "string"}, {"description", "agent designation | peer node | agent@peer"}}},
             {"text", {{"type", "string"}}},
             {"from", {{"type", "string"}, {"description", "optional sender designation"}}},
         }},
        {"required", json::array({"to", "text"})},
    };
    return toolport::Tool(
        "fleet_msg",
        "Send a durable fleet message (wendle msg): to an agent designation, a peer node, or agent@peer. The body "
        "rides stdin, never argv. Returns when the ledger/file-drop has the message; delivery to a live pane is the "
        "recipient's next inbox read.",
        std::move(schema), fleet::program_handler(fleet_msg_call, shape_fleet_msg));
}

toolport::Tool tool_fleet_inbox() {
    json schema = {
        {"type", "object"},
        {"properties",
         {
             {"all", {{"type", "boolean"}, {"description", "include already-read messages (default false)"}}},
             {"peek",
              {{"type", "boolean"},
               {"description", "default TRUE (list without marking read); false marks listed messages read"}}},
             {"agent",
              {{"type", "string"}, {"description", "narrow to messages addressed to one agent (+ broadcasts)"}}},
         }},
    };
    return toolport::Tool(
        "fleet_inbox",
        "Read inbound fleet messages (wendle inbox). READ-ONLY: marks nothing read by default — pass peek=false to "
        "consume (mark read) what you list.",
        std::move(schema), fleet::program_handler(fleet_inbox_call));
}

}  // namespace messaging
