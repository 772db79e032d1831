#include "messaging/channels.hpp"

#include "fleet/text/capped_json.hpp"

namespace messaging {

using toolport::json;
using toolport::ToolOutput;

toolport::expected<fleet::CommandLine, ToolOutput> channel_send_line(std::string_view channel, const json& args) {
    auto to = toolport::trim(toolport::str(args, "to").value_or(""));
    auto text = toolport::trim(toolport::str(args, "text").value_or(""));
    if (to.empty() || text.empty()) return toolport::unexpected(ToolOutput::failure("to and text are required"));
    fleet::CommandLine line(fleet::companion, {channel, "send"});
    line.text("to", std::move(to)).text("text", std::move(text));
    return line;
}

fleet::Built channel_send_call(std::string_view channel, const json& args) {
    auto line = channel_send_line(channel, args);
    if (!line) return toolport::unexpected(std::move(line.error()));
    return fleet::call_of(std::move(*line), std::nullopt, channel_send_limit_seconds);
}

fleet::Built channel_recent_call(std::string_view channel, const json& args, std::optional<std::string> identity) {
    const auto n = fleet::int_in_range(args, "n", 1, 200).value_or(20);
    fleet::CommandLine line(fleet::companion, {channel, "recent"});
    line.word(std::to_string(n)).word("--json");
    if (identity) line.option("--as", "identity", std::move(*identity));
    if (toolport::flag(args, "all")) line.word("--all");
    if (toolport::flag(args, "allowed")) line.word("--allowed");
    return fleet::call_of(std::move(line), std::nullopt, channel_recent_limit_seconds);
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

ToolOutput messages_answer(const ToolOutput& result, const json& /*args*/) {
    if (result.is_error) return result;
    return fleet::capped_json_output(collect_messages(result.text), fleet::JsonLayout::compact);
}

}  // namespace

toolport::Handler reading_messages(fleet::Builder build) { return
fleet::program_handler(std::move(build), messages_answer); }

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
