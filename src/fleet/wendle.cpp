/*
 * Runs the wendle companion and turns its outcome into success or failure text. run_wendle_io
 * looks up the binary on a file-system worker, runs it with the given arguments, input and limit,
 * and hands the outcome to wendle_result, which tells a time-out, a failed start and an exit
 * apart. run_wendle is the same run with no input.
 */
#include "fleet/wendle.hpp"

#include "fleet/paths.hpp"

namespace fleet {

toolport::ToolOutput RunResult::output() const {
    return failed ? toolport::ToolOutput::failure(text) : toolport::ToolOutput::success(text);
}

std::string wendle_bin() { return local_bin("wendle"); }

RunResult wendle_result(const Outcome& outcome, const std::vector<std::string>& args, long limit_seconds) {
    if (std::holds_alternative<TimedOut>(outcome)) {
        std::string first = args.empty() ? std::string() : args.front();
        // Only the first argument names the run: args {"send","x"} with a limit of 30 give "wendle
        // send timed out after 30s".
        return {true, "wendle " + first + " timed out after " + std::to_string(limit_seconds) + "s"};
    }
    if (const auto* failed = std::get_if<NotStarted>(&outcome)) return {true, "spawn wendle: " + failed->error};
    const auto& exited = std::get<Exited>(outcome);
    // Exit 0 answers with trimmed standard output even when standard error holds text.
    if (exited.code == 0) return {false, toolport::trim(utf8_lossy(exited.out))};
    if (auto err = toolport::trim(utf8_lossy(exited.err)); !err.empty()) return {true, std::move(err)};
    // Reached when the exit was not 0 and standard error is blank after trimming; the whole
    // command line then names the run.
    return {true, "wendle " + joined(args) + " exited " + status_text(exited)};
}

boost::asio::awaitable<RunResult> run_wendle_io(std::vector<std::string> args, std::optional<std::string> input,
                                                long limit_seconds) {
    Command command;
    command.program = co_await toolport::blocking(toolport::Work::files, &wendle_bin);  // looks at the file system
    command.args = args;
    command.input = std::move(input);
    command.limit = std::chrono::seconds(limit_seconds);
    auto outcome = co_await run_process(std::move(command));
    co_return wendle_result(outcome, args, limit_seconds);
}

boost::asio::awaitable<RunResult> run_wendle(std::vector<std::string> args, long limit_seconds) {
    std::optional<std::string> no_input;
    RunResult result = co_await run_wendle_io(std::move(args), std::move(no_input), limit_seconds);
    co_return result;
}

}  // namespace fleet
