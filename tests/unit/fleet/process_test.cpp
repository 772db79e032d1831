#include "fleet/process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "unit/fleet/support.hpp"

namespace {

using namespace std::chrono_literals;
using fleet::Command;
using fleet::Exited;
using fleet::ProcessFailed;
using fleet::ProcessOutcome;
using fleet::TimedOut;
using testing_support::run_sync;

Command shell(std::string script, std::optional<std::string> input = std::nullopt,
              std::optional<std::chrono::seconds> limit = std::nullopt) {
    return Command{"sh", {"-c", std::move(script)}, std::move(input), limit};
}

ProcessOutcome run(Command command, int threads = 1) { return run_sync(fleet::run_process(std::move(command)), threads); }

Exited exited(const ProcessOutcome& outcome) {
    if (auto* e = std::get_if<Exited>(&outcome)) return *e;
    ADD_FAILURE() << "expected an exit, got outcome #" << outcome.index();
    return {};
}

TEST(RunProcess, ExitOutcomes) {
    struct Case {
        const char* name;
        std::string script;
        std::optional<int> code;
        std::optional<int> signal;
        std::string out, err;
        std::vector<std::string> extra_args = {};
    };
    const Case cases[] = {
        {"output and success", "printf 'word\\n'", 0, {}, "word\n", ""},
        {"silent success", "true", 0, {}, "", ""},
        {"failure with stderr", "echo half; echo broke >&2; exit 2", 2, {}, "half\n", "broke\n"},
        {"silent failure", "exit 2", 2, {}, "", ""},
        {"exit code above 127", "exit 200", 200, {}, "", ""},
        {"ended by a signal", "echo before; kill -TERM $$; sleep 5", {}, SIGTERM, "before\n", ""},
        {"arguments reach the child unsplit", "printf '[%s]' \"$0\" \"$1\"", 0, {}, "[a b][$HOME]", "", {"a b", "$HOME"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Command command = shell(c.script);
        command.args.insert(command.args.end(), c.extra_args.begin(), c.extra_args.end());
        auto e = exited(run(command));
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.signal, c.signal);
        EXPECT_FALSE(e.core_dumped);
        EXPECT_EQ(e.out, c.out);
        EXPECT_EQ(e.err, c.err);
    }
}

TEST(RunProcess, ProgramThatCannotStart) {
    const std::string programs[] = {"/nonexistent/velmora-no-such-program", "velmora-no-such-program-on-path"};
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        auto outcome = run(Command{program, {"x"}, std::nullopt, 5s});
        auto* failed = std::get_if<ProcessFailed>(&outcome);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->error, "No such file or directory");
    }
    testing_support::ScratchDir dir;
    auto outcome = run(Command{dir.path().string(), {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<ProcessFailed>(outcome));
    EXPECT_EQ(std::get<ProcessFailed>(outcome).error, "Permission denied");
}

// What the child inherits: /dev/null as stdin without input, SIGPIPE at its
// default, no blocked signals, and no descriptor of ours beyond 0, 1 and 2.
TEST(RunProcess, ChildStartsClean) {
#if !defined(__linux__)
    GTEST_SKIP() << "Linux only: the child's descriptors and signal masks are read from /proc";
#endif
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    auto e = exited(run(shell("readlink /proc/self/fd/0; "
                              "awk '/^Sig(Ign|Blk)/ {print $1, $2}' /proc/self/status; "
                              "ls /proc/$$/fd")));
    ::close(leaked);
    std::istringstream lines(e.out);
    std::string stdin_target, ign_label, ign, blk_label, blk;
    lines >> stdin_target >> blk_label >> blk >> ign_label >> ign;
    EXPECT_EQ(stdin_target, "/dev/null");
    EXPECT_EQ(blk_label, "SigBlk:");
    EXPECT_EQ(std::stoull(blk, nullptr, 16), 0u);
    EXPECT_EQ(ign_label, "SigIgn:");
    EXPECT_EQ(std::stoull(ign, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
    std::set<std::string> fds;
    for (std::string fd; lines >> fd;) fds.insert(fd);
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

TEST(RunProcess, InputReachesTheChildByteForByte) {
    std::string input = "h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x9A\x80\n";
    input += std::string("\0tail", 5);
    input += "\xFF\xFE not UTF-8 either";
    auto e = exited(run(shell("cat", input)));
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, input);
    // An empty input is an empty, closed stdin.
    EXPECT_EQ(exited(run(shell("wc -c", ""))).out, "0\n");
}

// The child writes megabytes to both outputs before it reads its input: the
// runner must drain while it writes, or both sides would wait forever.
TEST(RunProcess, TenMegabytesEachWayWithoutDeadlock) {
    constexpr std::size_t size = 10 * 1024 * 1024;
    std::string input(size, 'i');
    input.back() = '\n';
    auto e = exited(run(shell("head -c 10485760 /dev/zero | tr '\\0' o; "
                              "head -c 10485760 /dev/zero | tr '\\0' e >&2; "
                              "wc -c",
                              input, 60s),
                        2));
    EXPECT_EQ(e.code, 0);
    ASSERT_EQ(e.out.size(), size + std::to_string(size).size() + 1);
    EXPECT_EQ(e.out.substr(size), std::to_string(size) + "\n");
    EXPECT_EQ(e.out.find_first_not_of('o'), size);
    EXPECT_EQ(e.err, std::string(size, 'e'));

    // Echoing 10 MB back: reading and writing at the same time.
    auto echoed = exited(run(shell("cat", input, 60s)));
    EXPECT_TRUE(echoed.out == input);
}

TEST(RunProcess, ChildThatIgnoresItsInputStillEnds) {
    auto e = exited(run(shell("exit 4", std::string(4 * 1024 * 1024, 'x'), 60s)));
    EXPECT_EQ(e.code, 4);
}

TEST(RunProcess, TimeOutAnswersAtOnceAndTheChildIsReapedLater) {
    testing_support::ScratchDir dir;
    auto pid_file = dir.path() / "pid";
    boost::asio::io_context ctx;
    std::optional<ProcessOutcome> outcome;
    bool alive_at_answer = false;
    pid_t pid = -1;
    boost::asio::co_spawn(
        ctx, fleet::run_process(shell("echo $$ > '" + pid_file.string() + "'; exec sleep 4", std::nullopt, 1s)),
        [&](std::exception_ptr, ProcessOutcome o) {
            outcome = std::move(o);
            pid = std::stoi(testing_support::read_file(pid_file));
            alive_at_answer = testing_support::running(pid);  // not even a zombie
        });
    ctx.run();  // returns only once the background reaper is done too
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<TimedOut>(*outcome));
    EXPECT_TRUE(alive_at_answer);
    // Reaped: the process is gone entirely, not left as a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

// A child that acts is ended at its deadline with whatever it started: its
// group gets SIGTERM, and SIGKILL after the grace when it ignores that.
TEST(RunProcess, AnActingChildIsEndedAtItsDeadlineWithWhatItStarted) {
    for (const char* prelude : {"", "trap '' TERM; "}) {
        SCOPED_TRACE(prelude);
        testing_support::ScratchDir dir;
        const auto pids = dir.path() / "pids";
        Command command = shell(std::string(prelude) + "sleep 60 & echo $! > '" + pids.string() + "'; exec sleep 60",
                                std::nullopt, 1s);
        command.end_at_deadline = true;
        boost::asio::io_context ctx;
        std::optional<ProcessOutcome> outcome;
        boost::asio::co_spawn(ctx, fleet::run_process(std::move(command)),
                              [&](std::exception_ptr, ProcessOutcome o) { outcome = std::move(o); });
        ctx.run();  // returns once the reaper and the grace's SIGKILL are done
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(std::holds_alternative<TimedOut>(*outcome));
        const pid_t helper = std::stoi(testing_support::read_file(pids));
        EXPECT_TRUE(testing_support::ended(helper)) << "the helper it started still runs";
    }
}

// The cap on children running at once: a run past it waits for a place, and
// fails when none frees within the wait.
TEST(RunProcess, ChildrenPastTheCapWaitThenFail) {
    fleet::set_child_limits(1, 1s);
    boost::asio::io_context ctx;
    std::vector<ProcessOutcome> outcomes;
    for (int n = 0; n < 2; ++n) {
        boost::asio::co_spawn(ctx, fleet::run_process(shell("sleep 3")),
                              [&](std::exception_ptr, ProcessOutcome o) { outcomes.push_back(std::move(o)); });
    }
    ctx.run();
    fleet::set_child_limits(64, 10s);
    ASSERT_EQ(outcomes.size(), 2u);
    const auto* refused = std::get_if<ProcessFailed>(&outcomes[0]);
    ASSERT_NE(refused, nullptr) << "the second run did not wait its turn";
    EXPECT_EQ(refused->error,
              "the server already runs 1 programs at once (VELMORA_MAX_CHILDREN) and none ended within 1 s; nothing was run");
    EXPECT_EQ(exited(outcomes[1]).code, 0);
    EXPECT_EQ(fleet::running_children(), 0u);
}

// A launcher that starts a helper in the background and exits leaves the
// helper holding its pipes: the run is answered after the exit, with what the
// child printed, not when the helper ends nor at the deadline.
TEST(RunProcess, ExitedChildIsAnsweredWithoutWaitingForItsHelper) {
    testing_support::ScratchDir dir;
    const auto pid_file = dir.path() / "helper";
    auto e = exited(run(shell("sleep 60 & echo $! > '" + pid_file.string() + "'; echo launched; echo note >&2",
                              std::nullopt, 30s)));
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.out, "launched\n");
    EXPECT_EQ(e.err, "note\n");
    const pid_t helper = std::stoi(testing_support::read_file(pid_file));
    EXPECT_EQ(::kill(helper, 0), 0) << "the helper was waited for";
    ::kill(helper, SIGKILL);
}

// What one run holds of an output is capped: past the cap the run is
// answered at once with the failure, and the child loses its pipe.
TEST(RunProcess, OutputOverTheCapIsAFailure) {
    const std::string cap = std::to_string(fleet::output_cap);
    const std::string over = std::to_string(100 * 1024 * 1024);
    struct Case {
        const char* name;
        std::string script;
        std::string error;  // empty: the whole output at the cap is kept
    };
    const Case cases[] = {
        {"standard output at the cap", "head -c " + cap + " /dev/zero", ""},
        {"standard output over the cap", "head -c " + over + " /dev/zero", "standard output exceeded the 16 MiB output cap"},
        {"standard error over the cap", "head -c " + over + " /dev/zero >&2", "standard error exceeded the 16 MiB output cap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = run(shell(c.script, std::nullopt, 60s));
        if (c.error.empty()) {
            EXPECT_EQ(exited(outcome).out.size(), fleet::output_cap);
            continue;
        }
        auto* failed = std::get_if<ProcessFailed>(&outcome);
        ASSERT_NE(failed, nullptr) << "outcome #" << outcome.index();
        EXPECT_EQ(failed->error, c.error);
    }
}

// A NUL byte would end the argument early and run something else than asked.
TEST(RunProcess, NulByteInAnArgumentIsRefusedAndNothingRuns) {
    testing_support::ScratchDir dir;
    const std::string marker = (dir.path() / "ran").string();
    struct Case {
        Command command;
        std::string error;
    };
    const Case cases[] = {
        {shell("touch '" + marker + "'; echo \"$0\"", std::nullopt, 5s), ""},
        {Command{"sh", {"-c", "touch '" + marker + "'", std::string("safe\0--all", 10)}, std::nullopt, 5s},
         "an argument holds a NUL byte; nothing was run"},
        {Command{std::string("sh\0rm", 5), {"-c", "touch '" + marker + "'"}, std::nullopt, 5s},
         "the program name holds a NUL byte; nothing was run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::filesystem::remove(marker);
        auto outcome = run(c.command);
        if (c.error.empty()) {
            EXPECT_TRUE(std::holds_alternative<Exited>(outcome));
            EXPECT_TRUE(std::filesystem::exists(marker));
            continue;
        }
        auto* failed = std::get_if<ProcessFailed>(&outcome);
        ASSERT_NE(failed, nullptr) << "outcome #" << outcome.index();
        EXPECT_EQ(failed->error, c.error);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

TEST(RunProcess, LimitTooLargeToAddMeansNoDeadline) {
    auto e = exited(run(shell("echo ok", std::nullopt, std::chrono::seconds::max())));
    EXPECT_EQ(e.out, "ok\n");
}

// A worker that awaits a child stays free: on a single-threaded context a
// short timer fires while a child without a deadline is still sleeping.
TEST(RunProcess, WaitingDoesNotHoldTheThread) {
    boost::asio::io_context ctx;
    std::vector<std::string> events;
    boost::asio::co_spawn(ctx, fleet::run_process(shell("sleep 2")),
                          [&](std::exception_ptr, ProcessOutcome) { events.push_back("child"); });
    boost::asio::steady_timer timer(ctx, 100ms);
    timer.async_wait([&](auto) { events.push_back("timer"); });
    ctx.run();
    EXPECT_EQ(events, (std::vector<std::string>{"timer", "child"}));
}

// Runs the command under a cancellation slot, as a modern tool call does;
// when `written` is given, the run is cancelled once the child has written
// that file. Returns once the background reaping is done too.
void run_cancellable(Command command, std::optional<std::filesystem::path> written = std::nullopt) {
    boost::asio::io_context ctx;
    boost::asio::cancellation_signal cancel;
    boost::asio::co_spawn(ctx, fleet::run_process(std::move(command)),
                          boost::asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr, ProcessOutcome) {}));
    auto cancel_when_written = [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer pause(ctx);
        for (int i = 0; i < 6000 && !std::filesystem::exists(*written); ++i) {
            pause.expires_after(10ms);
            co_await pause.async_wait(boost::asio::use_awaitable);
        }
        cancel.emit(boost::asio::cancellation_type::terminal);
    };
    if (written) boost::asio::co_spawn(ctx, cancel_when_written(), boost::asio::detached);
    ctx.run();
}

// Sets `group` to the shell's process group, which its children share.
const std::string group_of_shell = "group=$(perl -e 'print getpgrp')";

// The child records its pid, its process group and the pid of a helper it
// starts in the background, then waits for the helper.
Command recording_group(const std::filesystem::path& file) {
    const std::string path = "'" + file.string() + "'";
    return shell("sleep 300 & " + group_of_shell + "; echo $$ $group $! > " + path + ".new; mv " +
                     path + ".new " + path + "; wait",
                 std::nullopt, 120s);
}

struct Recorded {
    pid_t child, group, helper;
};

Recorded recorded(const std::filesystem::path& file) {
    std::istringstream text(testing_support::read_file(file));
    Recorded pids{-1, -1, -1};
    text >> pids.child >> pids.group >> pids.helper;
    return pids;
}

// A run nobody can cancel leaves the child in the server's process group, as
// always; a run its caller can cancel puts it in a group of its own.
TEST(RunProcess, OnlyACancellableRunGetsAGroupOfItsOwn) {
    testing_support::ScratchDir dir;
    const auto file = dir.path() / "pids";
    auto quick = shell(group_of_shell + "; echo $$ $group 0 > '" + file.string() + "'");
    run(quick);
    EXPECT_EQ(recorded(file).group, ::getpgid(0));
    run_cancellable(quick);
    EXPECT_EQ(recorded(file).group, recorded(file).child);
}

// Cancelling the run ends the child and everything it started: its group.
TEST(RunProcess, CancellingTheRunEndsTheChildsGroup) {
    testing_support::ScratchDir dir;
    const auto file = dir.path() / "pids";
    run_cancellable(recording_group(file), file);
    const Recorded pids = recorded(file);
    ASSERT_GT(pids.helper, 0);
    EXPECT_EQ(pids.group, pids.child);
    EXPECT_FALSE(testing_support::running(pids.child));
    EXPECT_TRUE(testing_support::ended(pids.helper));
}

TEST(RunProcess, PollingFallbackReadsTheStatus) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(7);
    auto [ec, status] = run_sync(fleet::detail::poll_exit(pid));
    EXPECT_FALSE(ec);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(StatusText, ExitAndSignalWording) {
    struct Case {
        Exited exited;
        std::string text;
    };
    const Case cases[] = {
        {{.code = 0}, "exit status: 0"},
        {{.code = 2}, "exit status: 2"},
        {{.code = 255}, "exit status: 255"},
        {{.signal = SIGKILL}, "signal: 9 (SIGKILL)"},
        {{.signal = SIGTERM}, "signal: 15 (SIGTERM)"},
        {{.signal = SIGSEGV, .core_dumped = true}, "signal: 11 (SIGSEGV) (core dumped)"},
        {{.signal = SIGABRT, .core_dumped = true}, "signal: 6 (SIGABRT) (core dumped)"},
        {{.signal = 40}, "signal: 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fleet::status_text(c.exited), c.text);
    }
}

}  // namespace
