/*
 * Helpers for reading tool arguments, and a handler that builds a companion call, returns a
 * refusal without running, or runs the call once and answers with its output unchanged.
 */
#include "messaging/call.hpp"

namespace messaging {

using toolport::ToolOutput;

// A whitespace-only string counts as absent, but a present value comes back untrimmed.
std::optional<std::string> non_blank(const toolport::json& args, std::string_view key) {
    auto value = toolport::str(args, key);
    if (!value || toolport::trim(*value).empty()) return std::nullopt;
    return value;
}

// Both bounds are inclusive; a value outside them reads as absent, the same as a missing one.
std::optional<std::int64_t> int_in_range(const toolport::json& args, std::string_view key, std::int64_t low,
                                         std::int64_t high) {
    auto value = toolport::int64(args, key);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

boost::asio::awaitable<fleet::RunResult> run_call(WendleCall call) {
    auto result = co_await fleet::run_wendle_io(std::move(call.args), std::move(call.input), call.limit_seconds);
    co_return result;
}

namespace {

boost::asio::awaitable<ToolOutput> pass_result(Built built) {
    // A refusal is returned as the answer and the companion is never started.
    if (!built) co_return built.error();
    auto result = co_await run_call(std::move(*built));
    co_return result.output();
}

}  // namespace

toolport::Handler passing_result(Build build) {
    // The builder is moved into the lambda, so each call of the handler builds from the same copy.
    return [build = std::move(build)](toolport::json args) { return pass_result(build(args)); };
}

}  // namespace messaging
