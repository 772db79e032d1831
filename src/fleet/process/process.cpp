// Child processes: spawned with posix_spawnp, awaited through a pidfd (or a
// polled waitpid where there is none), their pipes driven by the caller's
// io_context. No worker thread ever waits on a child; a timed-out child is
// left running and reaped in the background. A run its caller cancels ends
// the child's process group.
#include "fleet/platform/os_error.hpp"
#include "fleet/platform/platform.hpp"
#include "fleet/platform/unique_fd.hpp"
#include "fleet/process/process.hpp"

#include <toolport/children.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <toolport/tool.hpp>

extern char** environ;

namespace fleet {

namespace asio = boost::asio;
using boost::system::error_code;
using toolport::Result;
using asio::experimental::awaitable_operators::operator&&;
using asio::experimental::awaitable_operators::operator||;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Variables a child never sees: the server's credentials. Every other
// variable passes to the child as the server has it.
constexpr std::string_view withheld_variables[] = {"VELMORA_MCP_BEARER"};

bool withheld(std::string_view entry) {
    return std::ranges::any_of(withheld_variables, [entry](std::string_view name) {
        return entry.starts_with(name) && entry.substr(name.size()).starts_with('=');
    });
}

// The child's environment: the server's own, read at the spawn, less the
// withheld variables. The pointers are the server's; nothing is copied.
std::vector<char*> child_environment() {
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!withheld(*entry)) envp.push_back(*entry);
    }
    envp.push_back(nullptr);
    return envp;
}

// Moves a descriptor above the standard three, so that the child's dup2 onto
// 0, 1 and 2 can never overwrite another of the pipe ends.
Result<UniqueFd> above_stdio(int fd) {
    UniqueFd owned(fd);
    if (fd > 2) return owned;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return toolport::unexpected(os_error_text(errno));
    return UniqueFd(moved);
}

struct Pipe {
    UniqueFd read, write;
};

Result<Pipe> make_pipe() {
    auto ends = cloexec_pipe();
    if (!ends) return toolport::unexpected(ends.error());
    auto read = above_stdio(ends->read.release());
    if (!read) return toolport::unexpected(read.error());
    auto write = above_stdio(ends->write.release());
    if (!write) return toolport::unexpected(write.error());
    return Pipe{std::move(*read), std::move(*write)};
}

struct Spawned {
    pid_t pid;
    UniqueFd input;  // our end of the child's stdin; invalid without input
    UniqueFd out;
    UniqueFd err;
};

// RAII for the two posix_spawn records.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// `own_group`: the child leads a process group of its own, so that it can be
// ended with everything it starts.
Result<Spawned> spawn(const Command& command, bool own_group) {
    std::optional<Pipe> in;
    if (command.input) {
        auto p = make_pipe();
        if (!p) return toolport::unexpected(p.error());
        in = std::move(*p);
    }
    auto out = make_pipe();
    if (!out) return toolport::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return toolport::unexpected(err.error());

    SpawnSetup setup;
    int rc = in ? posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), 0)
                : posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
    // The server ignores SIGPIPE; the child gets it back, and no blocked signals.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // Nothing of the server (sockets, other children's pipes) leaks into the child.
    if (rc == 0) rc = close_above_stdio(setup.actions, flags);
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    }
    if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, flags);
    if (rc != 0) return toolport::unexpected(os_error_text(rc));

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    std::vector<char*> envp = child_environment();
    rc = ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return toolport::unexpected(os_error_text(rc));
    // The child's ends close here, so end of file arrives when the child is done.
    return Spawned{pid, in ? std::move(in->write) : UniqueFd(), std::move(out->read), std::move(err->read)};
}

// ------------------------------------------------------- the cap on children

std::atomic<std::size_t> children_running{0};
std::atomic<std::size_t> children_most{64};
std::atomic<std::int64_t> children_wait_seconds{10};

// One child's place under the cap, given back when the child has been reaped.
class ChildSeat {
public:
    ChildSeat() = default;
    ChildSeat(ChildSeat&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    ChildSeat& operator=(ChildSeat&& other) noexcept {
        release();
        held_ = std::exchange(other.held_, false);
        return *this;
    }
    ~ChildSeat() { release(); }

    // Takes a place if one is free.
    static std::optional<ChildSeat> take() {
        std::size_t running = children_running.load();
        while (running < children_most.load()) {
            if (children_running.compare_exchange_weak(running, running + 1)) return ChildSeat(true);
        }
        return std::nullopt;
    }

private:
    explicit ChildSeat(bool held) : held_(held) {}
    void release() {
        if (std::exchange(held_, false)) --children_running;
    }
    bool held_ = false;
};

// A place for one more child: at once, or when one ends within the wait.
asio::awaitable<std::optional<ChildSeat>> seat_for_child() {
    if (auto seat = ChildSeat::take()) co_return seat;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(children_wait_seconds.load());
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        if (auto seat = ChildSeat::take()) co_return seat;
        if (std::chrono::steady_clock::now() >= give_up) co_return std::nullopt;
        pause.expires_after(std::chrono::milliseconds(20));
        co_await pause.async_wait(tuple_awaitable);
    }
}

std::string no_seat_text() {
    return "the server already runs " + std::to_string(children_most.load()) +
           " programs at once (VELMORA_MAX_CHILDREN) and none ended within " +
           std::to_string(children_wait_seconds.load()) + " s; nothing was run";
}

// Waits for one child to end. Readiness of its pidfd (or a tick of the
// polling fallback) is only a hint: the status is collected with WNOHANG and
// the wait re-armed while the child still runs, so a thread never blocks in
// waitpid. The hint can be false: while another thread's posix_spawn child
// still holds a copy of the descriptor table, a closed descriptor's epoll
// registration outlives it, and its event may be delivered for whichever
// descriptor took over the number and the reactor's bookkeeping.
class ChildExit {
public:
    ChildExit(asio::any_io_executor ex, pid_t pid, ChildSeat seat)
        : pid_(pid), pidfd_(std::move(ex)), seat_(std::move(seat)) {
        if (auto fd = open_pidfd(pid)) pidfd_.assign(fd->release());
    }

    // The raw wait status, or the failure; cancellation leaves the child alone.
    asio::awaitable<std::tuple<error_code, int>> wait() {
        if (!pidfd_.is_open()) co_return co_await detail::poll_exit(pid_);
        for (;;) {
            if (auto reaped = detail::try_reap(pid_)) co_return *reaped;
            auto [ec] = co_await pidfd_.async_wait(asio::posix::descriptor_base::wait_read, tuple_awaitable);
            if (ec) co_return std::tuple{ec, 0};
        }
    }

private:
    pid_t pid_;
    asio::posix::stream_descriptor pidfd_;
    ChildSeat seat_;  // given back with the ChildExit, once the child is reaped or handed on
};

asio::awaitable<void> reap(std::unique_ptr<ChildExit> child) { co_await child->wait(); }

// Hands a child that was not waited for to a background reaper, whichever
// way the run ends (time-out, or an exception), so that no zombie remains.
class ReapUnlessWaited {
public:
    ReapUnlessWaited(asio::any_io_executor ex, std::unique_ptr<ChildExit>& child) : ex_(std::move(ex)), child_(child) {}
    ~ReapUnlessWaited() {
        if (waited_ || !child_) return;
        try {
            asio::co_spawn(ex_, reap(std::move(child_)), asio::detached);
        } catch (...) {
        }
    }
    void waited() { waited_ = true; }

private:
    asio::any_io_executor ex_;
    std::unique_ptr<ChildExit>& child_;
    bool waited_ = false;
};

// Ends a child's process group if its run is cancelled, whichever way the run
// then ends: the caller is gone, and so goes everything the call started.
class EndGroupOnCancel {
public:
    EndGroupOnCancel(asio::cancellation_state state, pid_t group) : state_(state), group_(group) {}
    ~EndGroupOnCancel() {
        if (group_ > 0 && state_.cancelled() != asio::cancellation_type::none) ::kill(-group_, SIGKILL);
    }
    EndGroupOnCancel(const EndGroupOnCancel&) = delete;
    EndGroupOnCancel& operator=(const EndGroupOnCancel&) = delete;

private:
    asio::cancellation_state state_;
    pid_t group_;
};

using Clock = std::chrono::steady_clock;

asio::awaitable<void> kill_group_after_grace(pid_t group) {
    asio::steady_timer grace(co_await asio::this_coro::executor, end_grace);
    co_await grace.async_wait(tuple_awaitable);
    ::kill(-group, SIGKILL);  // ESRCH when everything in it has ended by now
}

// Ends a timed-out child's process group: SIGTERM now, SIGKILL after the grace.
void end_timed_out_group(asio::any_io_executor ex, pid_t group) {
    ::kill(-group, SIGTERM);
    try {
        asio::co_spawn(ex, kill_group_after_grace(group), asio::detached);
    } catch (...) {
        ::kill(-group, SIGKILL);
    }
}

// Ends the wait for a child before its pipes close: at the deadline; a short
// grace after the child's exit, since a helper it left behind may hold its
// pipes open for as long as it lives; or at once when an output passes its
// cap. It lives on the run's strand, like everything it is told.
class Watch {
public:
    enum class Stop { deadline, after_exit, over_cap };

    Watch(asio::any_io_executor ex, std::optional<Clock::time_point> deadline)
        : timer_(std::move(ex), deadline.value_or(Clock::time_point::max())), deadline_(deadline) {}

    void exited() {
        exited_ = true;
        // The grace never runs past the deadline; a child that exited within
        // its deadline is answered as exited all the same.
        timer_.expires_at(std::min(Clock::now() + exit_grace, deadline_.value_or(Clock::time_point::max())));
    }
    void over_cap(std::string stream) {
        if (!over_cap_) over_cap_ = std::move(stream);
        timer_.expires_at(Clock::now());
    }

    // Returns when the wait should end; re-arming the timer restarts it.
    asio::awaitable<void> wait() {
        for (;;) {
            auto [ec] = co_await timer_.async_wait(tuple_awaitable);
            if (!ec) co_return;
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) co_return;
        }
    }

    Stop stop() const { return over_cap_ ? Stop::over_cap : exited_ ? Stop::after_exit : Stop::deadline; }
    const std::optional<std::string>& over_cap_stream() const { return over_cap_; }

private:
    asio::steady_timer timer_;
    std::optional<Clock::time_point> deadline_;
    bool exited_ = false;
    std::optional<std::string> over_cap_;
};

// Appends up to the cap and one byte more: holding more than the cap is
// what tells the caller the output was too large.
std::size_t room_below_cap(const std::string& into) {
    constexpr std::size_t chunk = 64 * 1024;
    return std::min(chunk, output_cap + 1 - std::min(into.size(), output_cap + 1));
}

struct Stream {
    asio::readable_pipe& pipe;
    std::string& into;
    error_code& failure;
    const char* name;  // "standard output" or "standard error"
};

// Reads through a small buffer of its own and appends what arrived, so a
// child that prints little (or hangs) costs little memory while it runs.
asio::awaitable<void> drain(Stream stream, Watch& watch) {
    std::array<char, 16 * 1024> chunk;
    for (;;) {
        const std::size_t room = std::min(chunk.size(), room_below_cap(stream.into));
        if (room == 0) {
            watch.over_cap(stream.name);
            co_return;
        }
        auto [ec, n] = co_await stream.pipe.async_read_some(asio::buffer(chunk.data(), room), tuple_awaitable);
        stream.into.append(chunk.data(), n);
        if (ec) {
            if (ec != asio::error::eof) stream.failure = ec;
            co_return;
        }
    }
}

// Takes what the pipe holds at this moment without waiting for more. False
// when that passes the cap.
bool sweep(Stream stream) {
    const int fd = stream.pipe.native_handle();
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return true;
    for (;;) {
        const std::size_t used = stream.into.size();
        const std::size_t room = room_below_cap(stream.into);
        if (room == 0) return false;
        stream.into.resize(used + room);
        const ssize_t n = ::read(fd, stream.into.data() + used, room);
        stream.into.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
    }
}

// Writes the whole input; a failed write (the child closed its stdin) just
// ends the writing. Closing our end tells the child the input is complete.
// `input` must outlive the coroutine: it points into the caller's frame.
asio::awaitable<void> feed(asio::writable_pipe& pipe, const std::optional<std::string>& input) {
    if (input && !input->empty()) co_await asio::async_write(pipe, asio::buffer(*input), tuple_awaitable);
    error_code ignored;
    pipe.close(ignored);
}

// `reaped` records that the child's status was collected, so nobody waits on
// its pid again (by then the pid may belong to another child).
asio::awaitable<void> await_exit(ChildExit& child, int& status, error_code& failure, bool& reaped, Watch& watch) {
    auto [ec, raw] = co_await child.wait();
    if (ec) {
        failure = ec;
    } else {
        status = raw;
        reaped = true;
        watch.exited();
    }
}

std::optional<Clock::time_point> deadline_after(std::optional<std::chrono::seconds> limit) {
    if (!limit) return std::nullopt;
    auto start = Clock::now();
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start);
    if (*limit >= room) return std::nullopt;  // too large to add: no deadline
    if (*limit <= std::chrono::seconds::zero()) return start;
    return start + *limit;
}

void ignore_sigpipe_once() {
    // A child that stops reading its input must not end this process: writes
    // then fail with EPIPE instead. Children get the default back at spawn.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// A NUL byte ends a C string: the child would be given a shorter argument
// than the one asked for, and so run something else.
toolport::Result<void> without_nul(const Command& command) {
    if (command.program.contains('\0'))
        return toolport::unexpected(std::string("the program name holds a NUL byte; nothing was run"));
    for (const auto& arg : command.args) {
        if (arg.contains('\0')) return toolport::unexpected(std::string("an argument holds a NUL byte; nothing was run"));
    }
    return {};
}

std::string over_cap_text(const std::string& stream) {
    return stream + " exceeded the " + std::to_string(output_cap / (1024 * 1024)) + " MiB output cap";
}

ProcessOutcome exit_outcome(Exited exited, int status) {
    if (WIFSIGNALED(status)) {
        exited.signal = WTERMSIG(status);
        exited.core_dumped = WCOREDUMP(status);
    } else {
        exited.code = WEXITSTATUS(status);
    }
    return exited;
}

asio::awaitable<ProcessOutcome> run_on_strand(Command command) {
    auto ex = co_await asio::this_coro::executor;
    if (auto whole = without_nul(command); !whole) {
        ProcessOutcome failed = ProcessFailed{std::move(whole.error())};  // named: see the note in process.hpp
        co_return failed;
    }
    auto deadline = deadline_after(command.limit);
    // Only a run its caller can cancel puts the child in a group of its own;
    // any other child stays in the server's group, as it always has.
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    const bool cancellable = state.slot().is_connected();
    const bool own_group = cancellable || command.end_at_deadline;

    auto seat = co_await seat_for_child();
    if (!seat) {
        ProcessOutcome failed = ProcessFailed{no_seat_text()};
        co_return failed;
    }
    // Starting a process takes the calling thread until the exec.
    auto start = [&command, own_group] { return spawn(command, own_group); };
    auto spawned = co_await toolport::blocking(toolport::Work::spawn, std::move(start));
    if (!spawned) {
        ProcessOutcome failed = ProcessFailed{spawned.error()};
        co_return failed;
    }

    if (auto* watch = toolport::current_child_watch(); watch && own_group) watch->started(spawned->pid);
    auto child = std::make_unique<ChildExit>(ex, spawned->pid, std::move(*seat));
    ReapUnlessWaited reaper(ex, child);
    EndGroupOnCancel end_group(state, cancellable ? spawned->pid : 0);
    asio::readable_pipe out(ex, spawned->out.release());
    asio::readable_pipe err(ex, spawned->err.release());
    asio::writable_pipe in(ex);
    if (spawned->input.get() >= 0) in.assign(spawned->input.release());

    Exited exited;
    int status = 0;
    error_code out_failure, err_failure, wait_failure;
    bool reaped = false;
    Watch watch(ex, deadline);
    const Stream out_stream{out, exited.out, out_failure, "standard output"};
    const Stream err_stream{err, exited.err, err_failure, "standard error"};
    auto io = drain(out_stream, watch) && drain(err_stream, watch) && feed(in, command.input) &&
              await_exit(*child, status, wait_failure, reaped, watch);
    auto first = co_await (std::move(io) || watch.wait());

    if (first.index() == 1 && watch.stop() == Watch::Stop::after_exit) {
        // The child is gone; what it wrote is in the pipes by now.
        if (!sweep(out_stream)) watch.over_cap(out_stream.name);
        if (!sweep(err_stream)) watch.over_cap(err_stream.name);
    }
    error_code ignored;
    out.close(ignored);
    err.close(ignored);
    in.close(ignored);
    if (reaped) reaper.waited();  // otherwise the reaper takes the child over

    if (state.cancelled() != asio::cancellation_type::none) {
        ProcessOutcome cancelled = ProcessFailed{"the call was cancelled"};
        co_return cancelled;
    }
    if (const auto& stream = watch.over_cap_stream()) {
        ProcessOutcome failed = ProcessFailed{over_cap_text(*stream)};
        co_return failed;
    }
    if (!reaped && first.index() == 1) {
        if (command.end_at_deadline) end_timed_out_group(ex, spawned->pid);
        ProcessOutcome timed_out = TimedOut{};
        co_return timed_out;
    }
    // Reads cut short once the child had exited are no failure.
    for (const auto& failure : {wait_failure, out_failure, err_failure}) {
        if (!failure || failure == asio::error::operation_aborted) continue;
        ProcessOutcome failed = ProcessFailed{failure.message()};
        co_return failed;
    }
    ProcessOutcome done = exit_outcome(std::move(exited), status);
    co_return done;
}

}  // namespace

void set_child_limits(std::size_t most, std::chrono::seconds wait) {
    children_most = std::max<std::size_t>(most, 1);
    children_wait_seconds = wait.count();
}

std::size_t running_children() { return children_running.load(); }

namespace detail {

std::optional<std::tuple<error_code, int>> try_reap(int pid) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return std::tuple{error_code(), status};
        if (done == 0) return std::nullopt;
        if (errno != EINTR) return std::tuple{error_code(errno, boost::system::generic_category()), 0};
    }
}

asio::awaitable<std::tuple<error_code, int>> poll_exit(int pid) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        if (auto reaped = try_reap(pid)) co_return *reaped;
        timer.expires_after(pause);
        auto [ec] = co_await timer.async_wait(tuple_awaitable);
        if (ec) co_return std::tuple{ec, 0};
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
}

}  // namespace detail

asio::awaitable<ProcessOutcome> run_process(Command command) {
    ignore_sigpipe_once();
    auto ex = co_await asio::this_coro::executor;
    // One strand per child: its pipes, timer and wait never run on two threads at once.
    co_return co_await asio::co_spawn(asio::make_strand(ex), run_on_strand(std::move(command)),
                                      asio::use_awaitable);
}

std::string status_text(const Exited& exited) {
    if (exited.code) return "exit status: " + std::to_string(*exited.code);
    int sig = exited.signal.value_or(0);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = signal_abbrev(sig)) text += std::string(" (SIG") + abbrev + ")";
    if (exited.core_dumped) text += " (core dumped)";
    return text;
}

}  // namespace fleet
