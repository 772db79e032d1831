/*
 * Builds the shared send and recent command lines for chat channels, and parses the companion's
 * one-JSON-value-per-line output into {"messages": […]} for reading handlers.
 */
#include "messaging/channels.hpp"

#include "fleet/process/capped_json.hpp"

namespace messaging {

using toolport::json;
using toolport::ToolOutput;

namespace arg = toolport::arg;

toolport::Params send_params(std::string to_description) {
    // Both arguments share one refusal text, so a missing "to" or "text" yields the same message.
    constexpr const char* refusal = "to and text are required";
    return {arg::text("to", std::move(to_description)).needed(refusal),
            arg::text("text", "the message body").needed(refusal)};
}

toolport::Params recent_params(std::string all_description) {
    return {arg::integer("n", "how many (default 20)").range(1, 200).or_else(20),
            arg::boolean("all", std::move(all_description)),
            arg::boolean("allowed", "only allowlisted senders")};
}

toolport::expected<fleet::CommandLine, ToolOutput> channel_send_line(std::string_view channel, const json& args) {
    // Built once; the description is empty because it plays no part in reading.
    static const toolport::Params params = send_params({});
    const toolport::Arguments in(params, args);
    auto to = in.trimmed("to");
    auto text = in.trimmed("text");
    // in.missing("to") serves for either argument, since both carry the shared refusal.
    if (!to || !text) return toolport::unexpected(in.missing("to"));
    fleet::CommandLine line(fleet::companion, {channel, "send"});
    line.text("to", std::move(*to)).text("text", std::move(*text));
    return line;
}

fleet::Built channel_send_call(std::string_view channel, const json& args) {
    auto line = channel_send_line(channel, args);
    if (!line) return toolport::unexpected(std::move(line.error()));
    return fleet::call_of(std::move(*line), std::nullopt, channel_send_limit_seconds);
}

fleet::Built channel_recent_call(std::string_view channel, const json& args, std::optional<std::string> identity) {
    static const toolport::Params params = recent_params({});
    const toolport::Arguments in(params, args);
    fleet::CommandLine line(fleet::companion, {channel, "recent"});
    // n is always present because of or_else(20), so the dereference holds; it goes as a bare
    // positional word.
    line.word(std::to_string(*in.integer("n"))).word("--json");
    if (identity) line.option("--as", "identity", std::move(*identity));
    fleet::add_flag(line, in, "all", "--all");
    fleet::add_flag(line, in, "allowed", "--allowed");
    return fleet::call_of(std::move(line), std::nullopt, channel_recent_limit_seconds);
}

json collect_messages(std::string_view output) {
    json messages = json::array();
    // For example, output of {"a":1}\r\n\nnot json\n[1] yields messages [{"a":1}, [1]].
    while (!output.empty()) {
        const auto end = output.find('\n');
        auto line = output.substr(0, end);
        // With no newline left, the rest is the last line and the loop then ends.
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
    // A failed run is returned unchanged, with no parsing.
    if (result.is_error) return result;
    return fleet::capped_json_output(collect_messages(result.text), fleet::JsonLayout::compact);
}

}  // namespace

toolport::Handler reading_messages(fleet::Builder build) { return
fleet::program_handler(std::move(build), messages_answer); }


}  // namespace messaging
