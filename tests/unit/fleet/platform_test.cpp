// The seam's functions behave alike whichever path the build compiled: the
// `portable` preset runs these against the POSIX path on this machine.
#include "fleet/platform/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

// A failing fcntl, for instance on a closed descriptor, counts as not close-on-exec.
bool closes_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(Platform, NewDescriptorsCloseOnExec) {
    auto pipe = fleet::cloexec_pipe();
    ASSERT_TRUE(pipe.has_value()) << pipe.error();
    EXPECT_TRUE(closes_on_exec(pipe->read.get()));
    EXPECT_TRUE(closes_on_exec(pipe->write.get()));
    // Each of the three address families opens its own stream socket; the UniqueFd closes it at
    // the end of its loop pass.
    for (int family : {AF_INET, AF_INET6, AF_UNIX}) {
        SCOPED_TRACE(family);
        const fleet::UniqueFd socket = fleet::cloexec_socket(family, SOCK_STREAM);
        // A negative descriptor means socket creation failed, and errno's text is reported.
        ASSERT_GE(socket.get(), 0) << std::strerror(errno);
        EXPECT_TRUE(closes_on_exec(socket.get()));
    }
}

// With SIGPIPE at its default, a send to a closed peer would end this test
// program; it must fail with EPIPE instead, and leave no SIGPIPE pending.
TEST(Platform, SendToAClosedPeerFailsWithoutSigpipe) {
    struct sigaction previous {};
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    sigemptyset(&fatal.sa_mask);
    // SIGPIPE is set to its default on purpose, so a send that raised it would end the test
    // program. The previous action is saved and restored at the end.
    ASSERT_EQ(::sigaction(SIGPIPE, &fatal, &previous), 0);
    int ends[2];
    // Closing the peer end before the send is what makes the send fail with EPIPE.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    fleet::UniqueFd mine(ends[0]);
    ::close(ends[1]);

    const std::string text = "hello";
    // errno is cleared so the check sees only the value set by the failing send.
    errno = 0;
    EXPECT_EQ(fleet::send_without_sigpipe(mine.get(), text.data(), text.size()), -1);
    EXPECT_EQ(errno, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    // sigismember returns 0 when SIGPIPE is not in the pending set.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

    // With both ends open, the same helper must send all five bytes, and they must be read back
    // intact.
    int open_ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, open_ends), 0);
    fleet::UniqueFd writer(open_ends[0]), reader(open_ends[1]);
    EXPECT_EQ(fleet::send_without_sigpipe(writer.get(), text.data(), text.size()), 5);
    // The zeroed buffer is larger than the text, so std::string(got) stops at the first NUL after
    // the five bytes.
    char got[8] = {};
    EXPECT_EQ(::read(reader.get(), got, sizeof got), 5);
    EXPECT_EQ(std::string(got), text);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(Platform, SignalNames) {
    const std::pair<int, const char*> cases[] = {
        {SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGKILL, "KILL"}, {SIGSEGV, "SEGV"},   {SIGPIPE, "PIPE"},
        {SIGTERM, "TERM"}, {SIGUSR1, "USR1"}, {SIGCHLD, "CHLD"}, {SIGALRM, "ALRM"},   {SIGABRT, "ABRT"},
        {SIGBUS, "BUS"},   {SIGSTOP, "STOP"}, {SIGWINCH, "WINCH"}, {SIGVTALRM, "VTALRM"},
    };
    for (const auto& [sig, name] : cases) {
        SCOPED_TRACE(name);
        const char* found = fleet::signal_abbrev(sig);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found, name);
    }
    // A number with no known name gives a null pointer rather than a string.
    EXPECT_EQ(fleet::signal_abbrev(-1), nullptr);
}

TEST(Platform, DescriptorGoal) {
    constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::uint64_t soft, hard, ceiling, goal;
    };
    // Every row agrees with the larger of the soft limit and the smaller of hard and ceiling. For
    // example, 256 with an unlimited hard limit and a ceiling of 10240 gives 10240, and 20000 is
    // kept even though it exceeds the ceiling.
    const Case cases[] = {
        {"up to the hard limit", 1024, 1048576, unlimited, 1048576},
        {"an unlimited hard limit stops at the ceiling", 256, unlimited, 10240, 10240},
        {"a hard limit below the ceiling", 256, 4096, 10240, 4096},
        {"never lowered", 20000, unlimited, 10240, 20000},
        {"already there", 4096, 4096, 10240, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fleet::descriptor_goal(c.soft, c.hard, c.ceiling), c.goal);
    }
}

TEST(Platform, RaisesTheSoftDescriptorLimit) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // The soft limit is lowered to 64 below, so a hard limit of 64 or less leaves no room to show
    // a raise.
    if (original.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    // Only the soft limit is lowered; the hard limit is kept, so raise_descriptor_limit has room
    // up to it.
    const rlimit lowered{64, original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    fleet::raise_descriptor_limit();
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_GT(raised.rlim_cur, 64u);
    EXPECT_LE(raised.rlim_cur, original.rlim_max);
    // The hard limit must come back unchanged; only the soft limit moves.
    EXPECT_EQ(raised.rlim_max, original.rlim_max);
}

}  // namespace
