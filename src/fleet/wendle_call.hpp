// One companion call as a value, and the tool handler that runs it: the pure
// builder of a tool yields the call or the refusal, the handler runs it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <toolport/toolport.hpp>

#include "fleet/command_line.hpp"
#include "fleet/wendle.hpp"

namespace fleet {

// The companion reads an argument "-" from standard input wherever it stands.
inline constexpr Reader companion{"wendle", true};

struct WendleCall {
    std::vector<std::string> args;
    std::optional<std::string> input{};  // none: stdin is /dev/null
    long limit_seconds = 0;
    bool operator==(const WendleCall&) const = default;
};

// The call for a tool's arguments, or the failure output that refuses them.
using Built = std::expected<WendleCall, toolport::ToolOutput>;
// The call of a finished companion command line, or the refusal it holds.
Built call_of(CommandLine line, std::optional<std::string> input, long limit_seconds);
using Builder = std::function<Built(const toolport::json& args)>;
// Turns the runner's result into the tool's output; may look at the arguments.
using Shaper = toolport::ToolOutput (*)(const RunResult& result, const toolport::json& args);

// Builder helpers. The member of an object; none for a missing member or a
// value that is no object.
const toolport::json* member(const toolport::json& args, std::string_view key);
// The member as given when it is a string that is not blank after trimming.
std::optional<std::string> non_blank(const toolport::json& args, std::string_view key);
// A JSON integer member within [min, max]; anything else reads as absent.
std::optional<std::int64_t> int_in_range(const toolport::json& args, std::string_view key, std::int64_t min,
                                         std::int64_t max);
// Appends the option and the member when it is a string, as given (untrimmed,
// empty included), as the caller's text.
void add_string(CommandLine& line, const toolport::json& args, std::string_view key, std::string_view option);
// Appends the option and the member when it is a JSON integer within [min, max].
void add_integer(CommandLine& line, const toolport::json& args, std::string_view key, std::string_view option,
                 std::int64_t min, std::int64_t max);
// The string elements of an array member, in order; none when it is no array.
std::vector<std::string> string_items(const toolport::json& args, std::string_view key);

// JSON nested deeper than this is neither forwarded nor reshaped: writing it
// out recurses once per level, and a few hundred thousand levels (a 2 MiB
// request or answer holds a million) overflow a thread's stack. Real
// documents nest a handful of levels.
inline constexpr std::size_t max_json_depth = 512;
// True when no array or object in the value lies deeper than `max_depth`
// levels (the value itself is level 1). Walks without recursing.
bool nested_within(const toolport::json& value, std::size_t max_depth = max_json_depth);
// The refusal for a document too deep to forward: "{key} nests deeper than 512 levels".
toolport::ToolOutput too_deep(std::string_view key);

// The runner's result unchanged: success text or failure text.
toolport::ToolOutput unchanged(const RunResult& result, const toolport::json& args);

// Runs the call once.
boost::asio::awaitable<RunResult> run_call(WendleCall call);

// Answers the builder's refusal without running anything, or runs the one
// call and answers what the shaper makes of the result.
toolport::Handler wendle_handler(Builder build, Shaper shape = unchanged);

}  // namespace fleet
