// The one place that starts child processes.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace fleet {

// GCC 12 miscompiles a brace-initialised aggregate built inside a co_await
// expression (`co_await run_process(Command{...})` frees a string twice), and
// rejects braced string lists there: name the Command (or the argument
// vector) in a statement of its own, then co_await with std::move of it.
struct Command {
    std::string program;              // a path, or a bare name found on PATH
    std::vector<std::string> args{};  // passed one by one, no shell
    std::optional<std::string> input{};  // written to stdin; none: stdin is /dev/null
    std::optional<std::chrono::seconds> limit{};  // none: wait without a deadline
    // A child that acts (clicks, sends, launches) must not act after its
    // caller was told it timed out: past the deadline its process group gets
    // SIGTERM, then SIGKILL after end_grace. Otherwise it is left running.
    bool end_at_deadline = false;
};

struct Exited {
    std::optional<int> code{};    // the exit code, or none when a signal ended it
    std::optional<int> signal{};  // the terminating signal
    bool core_dumped = false;
    std::string out{};
    std::string err{};
};
struct TimedOut {};
// The run failed: the child could not be started (an argument holding a NUL
// byte is never run), or it started but collecting its output or status
// failed, its output went over the cap, or the call was cancelled. The
// operating system's text, or one of the runner's own.
struct ProcessFailed {
    std::string error;
};
using ProcessOutcome = std::variant<Exited, TimedOut, ProcessFailed>;

// What one call may hold of a child's output, per stream. A child that prints
// more is answered at once with the failure "standard output exceeded the
// 16 MiB output cap" (or standard error), and its pipes are closed.
inline constexpr std::size_t output_cap = 16 * 1024 * 1024;

// How long the runner still reads the pipes after the child has exited: a
// helper the child started in the background may hold them open for as long
// as it lives, and is not waited for.
inline constexpr std::chrono::milliseconds exit_grace{200};

// The most children the server runs at once, for every call together
// (VELMORA_MAX_CHILDREN, default 64), and how long a run waits for one of
// them to end before it fails (VELMORA_QUEUE_SECONDS, default 10). A child
// left running past its deadline counts until it is reaped.
void set_child_limits(std::size_t most, std::chrono::seconds wait);
std::size_t running_children();

// How long a child ended at its deadline has between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds end_grace{2};

// Starts the program, writes the input while draining both outputs, and waits
// for the exit or the deadline. On a time-out it answers at once and leaves
// the child running (unless the command ends it at the deadline: then the
// child leads a process group of its own, which is ended); the child is
// reaped in the background. An argument or
// program name holding a NUL byte is refused before anything is started.
//
// A caller that can cancel the run (its cancellation slot is connected, as
// under an awaitable `||`) gets the child started in a process group of its
// own; cancelling the run kills that group (SIGKILL), the child and whatever
// it started, and the run ends at once. A caller that cannot cancel gets the
// child in the server's own group, and nothing ever kills it.
boost::asio::awaitable<ProcessOutcome> run_process(Command command);

namespace detail {
// Collects the child's status if it has ended (waitpid with WNOHANG): none
// while it runs, else the raw wait status or the failure.
std::optional<std::tuple<boost::system::error_code, int>> try_reap(int pid);
// Waits for a child by polling waitpid, for kernels without pidfd_open. Gives
// the raw wait status, or the failure (cancellation included).
boost::asio::awaitable<std::tuple<boost::system::error_code, int>> poll_exit(int pid);
}  // namespace detail

// "exit status: N" or "signal: N (SIGNAME)" with " (core dumped)".
std::string status_text(const Exited& exited);

}  // namespace fleet
