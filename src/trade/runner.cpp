/*
 * Resolves which trading program to run, runs it through the fleet process runner, and reduces the
 * outcome to one answer: run_trade builds and awaits the command, then trade_result picks stdout,
 * stderr or a fixed message naming the program.
 */
#include "trade/runner.hpp"

#include <cstdlib>

#include "fleet/paths.hpp"

namespace trade {

std::string trade_program() {
    // A variable that is set but empty is returned as it is, not replaced by the default.
    if (const char* bin = std::getenv("WENDLE_TRADE_BIN")) return bin;
    return "wendle-trade";
}

namespace {

std::string exit_text(const std::optional<int>& code) {
    return code ? "Some(" + std::to_string(*code) + ")" : std::string("None");
}

}  // namespace

fleet::RunResult trade_result(const fleet::Outcome& outcome, const std::string& program) {
    if (const auto* failed = std::get_if<fleet::NotStarted>(&outcome))
        return {true, program + " not runnable: " + failed->error};
    // Without a limit the runner cannot time out; should it, nothing was read.
    const auto* exited = std::get_if<fleet::Exited>(&outcome);
    if (!exited) return {true, program + " produced no output (exit None)"};
    // The trim only tests for blankness; the stdout returned keeps its whitespace, even after a
    // nonzero exit.
    if (auto out = fleet::utf8_lossy(exited->out); !toolport::trim(out).empty()) return {false, std::move(out)};
    if (auto err = toolport::trim(fleet::utf8_lossy(exited->err)); !err.empty()) return {true, std::move(err)};
    return {true, program + " produced no output (exit " + exit_text(exited->code) + ")"};
}

boost::asio::awaitable<fleet::RunResult> run_trade(std::vector<std::string> args) {
    fleet::Command command;
    command.program = trade_program();
    command.args = std::move(args);
    // Copied before the command is moved into run_process, so that the messages can still name the
    // program.
    std::string program = command.program;
    auto outcome = co_await fleet::run_process(std::move(command));
    co_return trade_result(outcome, program);
}

}  // namespace trade
