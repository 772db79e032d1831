/*
 * Turns a described program and a call into a child run and a tool answer. run finds the
 * executable, builds a Command and awaits run_process. read_outcome then maps the Exited, TimedOut
 * or ProcessFailed result to a success or failure text, as the program's exit reading says.
 * Builders make calls from JSON arguments, acting marks a call so the child's group is ended at
 * its deadline, and program_handler pairs a builder with a shaper that rewrites the answer.
 */
#include "fleet/process/program.hpp"

#include <cstdlib>

#include "fleet/files/paths.hpp"
#include "fleet/text/join.hpp"
#include "fleet/text/utf8.hpp"

namespace fleet {

using toolport::json;
using toolport::ToolOutput;

namespace {

// The text with "{program}" and "{exit}" filled in.
std::string filled(std::string_view text, std::string_view found, const std::optional<int>& code) {
    // Code 3 gives "Some(3)"; a run ended by a signal has no code and gives "None".
    const std::string exit = code ? "Some(" + std::to_string(*code) + ")" : std::string("None");
    std::string out;
    // Scans one character at a time and replaces only exact placeholders, copying other braces as
    // they are: "{program} exited {exit}" with found "x" and code 1 gives "x exited Some(1)".
    while (!text.empty()) {
        if (text.starts_with("{program}")) {
            out += found;
            // 9 and 6 are the lengths of "{program}" and "{exit}".
            text.remove_prefix(9);
        } else if (text.starts_with("{exit}")) {
            out += exit;
            text.remove_prefix(6);
        } else {
            out += text.front();
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string answer_text(const Program& program, std::string text) {
    return program.trimmed ? toolport::trim(text) : text;
}

ToolOutput read_status(const Program& program, const Call& call, const Exited& exited) {
    auto out = answer_text(program, utf8_lossy(exited.out));
    // Compares the optional, so a run ended by a signal is never a success.
    if (exited.code == 0) return ToolOutput::success(std::move(out));
    // Failure text in order of preference: trimmed standard error, then standard output when the
    // program explains failures there, then a line with the name, arguments and exit status.
    if (auto err = toolport::trim(utf8_lossy(exited.err)); !err.empty()) return ToolOutput::failure(std::move(err));
    if (program.stdout_explains && !toolport::trim(out).empty()) return ToolOutput::failure(std::move(out));
    return ToolOutput::failure(std::string(program.name) + " " + join(call.args, " ") + " exited " +
                               status_text(exited));
}

ToolOutput timed_out(const Program& program, const Call& call) {
    // Only the first argument is named in the time-out text.
    const std::string first = call.args.empty() ? std::string() : call.args.front();
    return ToolOutput::failure(std::string(program.name) + " " + first + " timed out after " +
                               std::to_string(call.limit) + "s" + std::string(program.time_out_hint));
}

// A null exited means the run timed out. Non-empty output is a success whatever the exit code.
ToolOutput read_stdout(const Program& program, std::string_view found, const Exited* exited) {
    if (exited) {
        auto out = utf8_lossy(exited->out);
        if (!toolport::trim(out).empty()) return ToolOutput::success(answer_text(program, std::move(out)));
        if (auto err = toolport::trim(utf8_lossy(exited->err)); !err.empty())
            return ToolOutput::failure(std::move(err));
    }
    return ToolOutput::failure(filled(program.silent, found, exited ? exited->code : std::nullopt));
}

}  // namespace

std::string locate(const Program& program) {
    // Without a variable the program is resolved by local_bin. With one, the variable's value
    // wins, else the bare name is left for PATH.
    if (program.variable.empty()) return local_bin(program.name);
    if (const char* value = std::getenv(std::string(program.variable).c_str())) return value;
    return std::string(program.name);
}

ToolOutput read_outcome(const Call& call, std::string_view found, const ProcessOutcome& outcome) {
    const Program& program = *call.program;
    // The run_failed text is filled with the program, with "{exit}" reading None, and the system's
    // text is appended.
    if (const auto* failed = std::get_if<ProcessFailed>(&outcome))
        return ToolOutput::failure(filled(program.run_failed, found, std::nullopt) + failed->error);
    const auto* exited = std::get_if<Exited>(&outcome);
    if (program.exit == ExitReading::stdout_wins) return read_stdout(program, found, exited);
    if (!exited) return timed_out(program, call);
    return read_status(program, call, *exited);
}

boost::asio::awaitable<ToolOutput> run(Call call) {
    const Program& program = *call.program;
    std::string found;
    // Only the local_bin lookup touches the file system, so only it runs as blocking work.
    if (program.variable.empty()) {  // looks at the file system
        auto look = [&program] { return locate(program); };
        found = co_await toolport::blocking(toolport::Work::files, std::move(look));
    } else {
        found = locate(program);
    }
    Command command;
    command.program = found;
    command.args = call.args;
    command.input = std::move(call.input);
    // A limit of zero or below means no deadline.
    if (call.limit > 0) command.limit = std::chrono::seconds(call.limit);
    command.end_at_deadline = call.acts;
    auto outcome = co_await run_process(std::move(command));
    ToolOutput output = read_outcome(call, found, outcome);
    co_return output;
}

ToolOutput unchanged(const ToolOutput& ran, const json& /*args*/) { return ran; }

Builder fixed(Call call) {
    return [call = std::move(call)](const json&) -> Built { return call; };
}

Builder acting(Builder build) {
    return [build = std::move(build)](const json& args) -> Built {
        Built call = build(args);
        // A failed build is passed on unchanged.
        if (call) call->acts = true;
        return call;
    };
}

namespace {

// Takes the call already built, so the frame holds no reference to the builder.
boost::asio::awaitable<ToolOutput> answer(Built call, Shaper shape, json args) {
    // A builder's error is answered as it is, and nothing is run.
    if (!call) co_return call.error();
    ToolOutput ran = co_await run(std::move(*call));
    ToolOutput output = shape(ran, args);
    co_return output;
}

}  // namespace

toolport::Handler program_handler(Builder build, Shaper shape) {
    // The arguments are moved into the coroutine after the builder has read them, so its frame
    // owns them.
    return [build = std::move(build), shape](json args) {
        auto call = build(args);
        return answer(std::move(call), shape, std::move(args));
    };
}

}  // namespace fleet
