/*
 * Runs kinemat and turns how it ended into a RunResult. The path of a call is kinemat_tool's
 * handler, then build_and_run, then the Builder, then run_kinemat, then fleet::run_process, and
 * finally kinemat_result. invocation_of, add_int and add_flag are the helpers builders use to
 * assemble an Invocation from a call's JSON.
 */
#include "gui/runner.hpp"

#include "fleet/paths.hpp"

namespace gui {

std::string kinemat_bin() { return fleet::local_bin("kinemat"); }

fleet::RunResult kinemat_result(const fleet::Outcome& outcome, const std::vector<std::string>& args,
                                std::int64_t limit_seconds) {
    // A time-out names only the subcommand. For example, args {"wait", ...} with limit 13 gives
    // "kinemat wait timed out after 13s" plus the prompt hint.
    if (std::holds_alternative<fleet::TimedOut>(outcome)) {
        std::string first = args.empty() ? std::string() : args.front();
        return {true, "kinemat " + first + " timed out after " + std::to_string(limit_seconds) +
                          "s (an unanswered Touch ID arm prompt looks like this)"};
    }
    if (const auto* failed = std::get_if<fleet::NotStarted>(&outcome)) return {true, "spawn kinemat: " + failed->error};
    const auto& exited = std::get<fleet::Exited>(outcome);
    auto out = toolport::trim(fleet::utf8_lossy(exited.out));
    // The output is decoded as lossy UTF-8 and trimmed. An exit code of 0 is success with stdout
    // as the text.
    if (exited.code == 0) return {false, std::move(out)};
    // kinemat's own words reach the caller: stderr first, then stdout.
    if (auto err = toolport::trim(fleet::utf8_lossy(exited.err)); !err.empty()) return {true, std::move(err)};
    if (!out.empty()) return {true, std::move(out)};
    // When both streams are blank, the failure names the whole argument list and the exit status.
    return {true, "kinemat " + fleet::joined(args) + " exited " + fleet::status_text(exited)};
}

boost::asio::awaitable<fleet::RunResult> run_kinemat(std::vector<std::string> args, std::int64_t limit_seconds) {
    fleet::Command command;
    command.program = kinemat_bin();
    // args is copied, not moved, because kinemat_result needs it again for its messages.
    command.args = args;
    command.limit = std::chrono::seconds(limit_seconds);
    auto outcome = co_await fleet::run_process(std::move(command));
    co_return kinemat_result(outcome, args, limit_seconds);
}

namespace {

boost::asio::awaitable<ToolOutput> build_and_run(Builder build, json args) {
    auto built = build(args);
    // A builder's refusal becomes the tool's answer, and no process is spawned.
    if (!built) co_return built.error();
    auto result = co_await run_kinemat(std::move(built->args), built->limit);
    co_return result.output();
}

}  // namespace

toolport::Tool kinemat_tool(std::string name, std::string description, json schema, Builder build) {
    // The builder is a plain function pointer, so each call's handler captures it by value.
    return toolport::Tool(std::move(name), std::move(description), std::move(schema),
                          [build](json args) { return build_and_run(build, std::move(args)); });
}

Built invocation_of(fleet::CommandLine line, std::int64_t limit) {
    // finish consumes the line. A refusal recorded while the line was built comes back as the
    // error.
    auto args = std::move(line).finish();
    if (!args) return std::unexpected(std::move(args.error()));
    return Invocation{std::move(*args), limit};
}

void add_int(fleet::CommandLine& line, const json& args, std::string_view key, const char* option) {
    // Only a member that reads as int64 is appended, as decimal text; for example, max 5 gives
    // "--max 5". Any other type adds nothing.
    if (auto value = toolport::int64(args, key)) line.word(option).word(std::to_string(*value));
}

void add_flag(fleet::CommandLine& line, const json& args, std::string_view key, const char* option) {
    if (toolport::flag(args, key)) line.word(option);
}

}  // namespace gui
