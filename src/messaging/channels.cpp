#include "messaging/channels.hpp"

#include "fleet/capped_json.hpp"

namespace messaging {

using toolport::json;
using toolport::ToolOutput;

fleet::Built channel_send_call(std::string_view channel, const json& args) {
    const auto to = toolport::trim(toolport::str(args, "to").value_or(""));
    const auto text = toolport::trim(toolport::str(args, "text").value_or(""));
    if (to.empty() || text.empty()) return std::unexpected(ToolOutput::failure("to and text are required"));
    fleet::WendleCall call{.args = {std::string(channel), "send", to, text}, .limit_seconds = channel_send_limit_seconds};
    return call;
}

fleet::WendleCall channel_recent_call(std::string_view channel, const json& args, std::vector<std::string> after_json) {
    const auto n = fleet::int_in_range(args, "n", 1, 200).value_or(20);
    fleet::WendleCall call{.args = {std::string(channel), "recent", std::to_string(n), "--json"},
                    .limit_seconds = channel_recent_limit_seconds};
    for (auto& arg : after_json) call.args.push_back(std::move(arg));
    if (toolport::flag(args, "all")) call.args.push_back("--all");
    if (toolport::flag(args, "allowed")) call.args.push_back("--allowed");
    return call;
}

json collect_messages(std::string_view output) {
    json messages = json::array();
    while (!output.empty()) {
        const auto end = output.find('\n');
        auto line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Lines that are not one JSON value are dropped, blank ones included,
        // and so are values too deep to write out again.
        json value = json::parse(line, nullptr, false);
        if (!value.is_discarded() && fleet::nested_within(value)) messages.push_back(std::move(value));
    }
    return json{{"messages", std::move(messages)}};
}

namespace {

ToolOutput messages_answer(const fleet::RunResult& result, const json& /*args*/) {
    if (result.failed) return result.output();
    return fleet::capped_json_output(collect_messages(result.text), fleet::JsonLayout::compact);
}

}  // namespace

toolport::Handler reading_messages(fleet::Builder build) { return fleet::wendle_handler(std::move(build), messages_answer); }

json send_schema(const char* to_description) {
    return {
        {"type", "object"},
        {"properties",
         {
             {"to", {{"type", "string"}, {"description", to_description}}},
             {"text", {{"type", "string"}, {"description", "the message body"}}},
         }},
        {"required", json::array({"to", "text"})},
    };
}

json recent_schema(const char* all_description) {
    return {
        {"type", "object"},
        {"properties",
         {
             {"n", {{"type", "integer"}, {"minimum", 1}, {"maximum", 200}, {"description", "how many (default 20)"}}},
             {"all", {{"type", "boolean"}, {"description", all_description}}},
             {"allowed", {{"type", "boolean"}, {"description", "only allowlisted senders"}}},
         }},
    };
}

}  // namespace messaging
