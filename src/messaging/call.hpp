// A companion call built from a tool's arguments, and the handlers that run
// one: build (or refuse), run once, answer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <toolport/toolport.hpp>

#include "fleet/wendle.hpp"

namespace messaging {

// What the companion is given: its arguments, its standard input (none: the
// null device) and how long the call may take.
struct WendleCall {
    std::vector<std::string> args;
    std::optional<std::string> input{};
    long limit_seconds = 30;

    bool operator==(const WendleCall&) const = default;
};

// The call for a tool's arguments, or the refusal given before anything runs.
using Built = std::expected<WendleCall, toolport::ToolOutput>;
using Build = std::function<Built(const toolport::json&)>;

// The member as given when it is a string that is not blank after trimming.
std::optional<std::string> non_blank(const toolport::json& args, std::string_view key);
// A JSON integer member within [low, high]; anything else reads as absent.
std::optional<std::int64_t> int_in_range(const toolport::json& args, std::string_view key, std::int64_t low,
                                         std::int64_t high);

boost::asio::awaitable<fleet::RunResult> run_call(WendleCall call);

// A handler that answers with the runner's result unchanged.
toolport::Handler passing_result(Build build);

}  // namespace messaging
