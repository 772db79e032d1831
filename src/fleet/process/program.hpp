// The one way a tool runs an outside program. A Program record says how the
// program is found, how it reads its command line, how its exit is read and
// its fixed texts; a Call is one run of it. A tool's pure builder yields the
// Call or the refusal, `run` runs it, and a pure shaper may reshape the output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <toolport/tool.hpp>

#include "fleet/process/process.hpp"

namespace fleet {

// How a program's exit is read.
enum class ExitReading {
    // Exit status 0 answers with standard output; any other end fails with
    // standard error, else (for a program that explains itself there) with
    // standard output, else with "{name} {args} exited {status}". A time-out
    // fails with "{name} {first argument} timed out after {limit}s" and the
    // program's hint.
    status,
    // Standard output that is not blank answers, whatever the status; else
    // standard error fails; else the program's `silent` text. A time-out
    // reads as silence without an exit status.
    stdout_wins,
};

struct Program {
    std::string_view name;  // as the texts name it
    // Takes an argument that is exactly "-", wherever it stands, for
    // "read standard input".
    bool dash_is_stdin = false;
    // How it is found. Empty: home/.local/bin/{name} when that is a regular
    // file, else {name} on PATH. Else the variable's value as given when it
    // is set (even empty), and {name} on PATH when it is not.
    std::string_view variable{};
    ExitReading exit = ExitReading::status;
    // The answer as printed, or trimmed.
    bool trimmed = true;
    // Status reading: standard output explains a failure when standard error is blank.
    bool stdout_explains = false;
    // Status reading: added to the time-out text.
    std::string_view time_out_hint{};
    // The failure when the run failed (the program could not be started, or
    // its output or status could not be collected): this text, then the
    // reason. "{program}" stands for the program as it was found.
    std::string_view run_failed{};
    // Stdout-wins reading: the failure when the program printed nothing.
    // "{program}" as above; "{exit}" is "Some(N)" for the exit status N, or
    // "None" when a signal ended it or it was not waited for.
    std::string_view silent{};
};

// The companion `wendle`, as most tool families run it.
inline constexpr Program companion{
    .name = "wendle",
    .dash_is_stdin = true,
    .run_failed = "spawn wendle: ",
};

// One run of a program.
struct Call {
    const Program* program = nullptr;
    std::vector<std::string> args{};        // passed one by one, never through a shell
    std::optional<std::string> input{};     // written to stdin; none: stdin is /dev/null
    std::int64_t limit = 0;                 // seconds; 0: no deadline
    bool acts = false;                      // ended at its deadline (see Command::end_at_deadline)
    bool operator==(const Call&) const = default;
};

// The call for a tool's arguments, or the failure output that refuses them.
using Built = toolport::expected<Call, toolport::ToolOutput>;
using Builder = std::function<Built(const toolport::json& args)>;
// Turns the run's output into the tool's output; may look at the arguments.
using Shaper = toolport::ToolOutput (*)(const toolport::ToolOutput& ran, const toolport::json& args);

// The program as found now (this may look at the file system).
std::string locate(const Program& program);

// The output for one outcome of running the call's program, found as `found`.
toolport::ToolOutput read_outcome(const Call& call, std::string_view found, const ProcessOutcome& outcome);

// Finds the program and runs the call once, without blocking a worker thread.
// A caller that can cancel the run ends the child with it (see run_process).
boost::asio::awaitable<toolport::ToolOutput> run(Call call);

// The run's output unchanged.
toolport::ToolOutput unchanged(const toolport::ToolOutput& ran, const toolport::json& args);

// A builder that always yields the same call.
Builder fixed(Call call);

// The builder of a tool that acts (it sends, clicks, launches, spends,
// writes): its calls are ended at their deadline, so that nothing acts after
// the caller was told that it timed out.
Builder acting(Builder build);

// Answers the builder's refusal without running anything, or runs the one
// call and answers what the shaper makes of its output.
toolport::Handler program_handler(Builder build, Shaper shape = unchanged);

}  // namespace fleet
