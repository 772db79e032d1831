#include "fleet/platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdlib>

#if defined(__linux__) && !defined(VELMORA_PORTABLE)
#include <sys/syscall.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#define VELMORA_LINUX_PATH 1
#endif

#include "fleet/platform/os_error.hpp"

namespace fleet {

#if !defined(VELMORA_LINUX_PATH)
namespace {

bool mark_cloexec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

}  // namespace
#endif

std::optional<UniqueFd> open_pidfd(pid_t pid) {
#if defined(VELMORA_LINUX_PATH) && defined(SYS_pidfd_open)
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) return UniqueFd(fd);
#else
    (void)pid;
#endif
    return std::nullopt;
}

toolport::Result<PipeEnds> cloexec_pipe() {
    int fds[2];
#if defined(VELMORA_LINUX_PATH)
    if (::pipe2(fds, O_CLOEXEC) != 0) return toolport::unexpected(os_error_text(errno));
    return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
#else
    // Between pipe() and fcntl() a child spawned by another thread may
    // inherit these ends; the spawn closes every descriptor above the
    // standard three in the child, so none leaks past the exec.
    if (::pipe(fds) != 0) return toolport::unexpected(os_error_text(errno));
    PipeEnds ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (int fd : fds) {
        if (!mark_cloexec(fd)) return toolport::unexpected(os_error_text(errno));
    }
    return ends;
#endif
}

UniqueFd cloexec_socket(int family, int type) {
#if defined(VELMORA_LINUX_PATH)
    return UniqueFd(::socket(family, type | SOCK_CLOEXEC, 0));
#else
    UniqueFd fd(::socket(family, type, 0));
    if (fd.get() >= 0 && !mark_cloexec(fd.get())) {
        const int saved = errno;
        fd.reset();
        errno = saved;
    }
    return fd;
#endif
}

ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size) {
#if defined(VELMORA_LINUX_PATH)
    return ::send(fd, data, size, MSG_NOSIGNAL);
#elif defined(SO_NOSIGPIPE)
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    return ::send(fd, data, size, 0);
#else
    // A write to a closed peer raises SIGPIPE in the writing thread: hold it
    // back for this call, and take away the one it raised, if any.
    sigset_t pipe_only, old_mask, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    const ssize_t sent = ::send(fd, data, size, 0);
    const int saved = errno;
    if (sent < 0 && saved == EPIPE && !was_pending) {
        sigpending(&pending);
        int taken = 0;
        if (sigismember(&pending, SIGPIPE) == 1) sigwait(&pipe_only, &taken);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved;
    return sent;
#endif
}

int close_above_stdio(posix_spawn_file_actions_t& actions, short& flags) {
#if defined(VELMORA_LINUX_PATH) && defined(__GLIBC__)
    (void)flags;
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#elif defined(__APPLE__) && defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    // Every descriptor not named by a file action closes at the exec.
    (void)actions;
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    return 0;
#else
    // Close-on-exec descriptors close by themselves; every other one open now
    // is closed by an action of its own. /dev/fd lists this process's
    // descriptors here as on macOS.
    (void)flags;
    DIR* dir = ::opendir("/dev/fd");
    if (!dir) return errno;
    const int listing = ::dirfd(dir);
    int rc = 0;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == listing || fd > INT_MAX) continue;
        const int fd_flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (fd_flags < 0 || (fd_flags & FD_CLOEXEC)) continue;
        rc = posix_spawn_file_actions_addclose(&actions, static_cast<int>(fd));
        if (rc != 0) break;
    }
    ::closedir(dir);
    return rc;
#endif
}

int walk_flags() {
#if defined(VELMORA_LINUX_PATH) && defined(O_PATH)
    // O_PATH needs no read permission, just like a path lookup.
    return O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#elif defined(O_SEARCH)
    return O_SEARCH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
    return O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
}

bool walk_needs_read() {
#if (defined(VELMORA_LINUX_PATH) && defined(O_PATH)) || defined(O_SEARCH)
    return false;
#else
    return true;
#endif
}

#if defined(VELMORA_LINUX_PATH) && defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#define VELMORA_OPENAT2 1
namespace {
std::atomic<bool> openat2_refused{false};
}  // namespace
#endif

bool opens_beneath() {
#if defined(VELMORA_OPENAT2)
    return !openat2_refused.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

toolport::expected<UniqueFd, int> open_beneath(int root, const char* relative, int flags) {
#if defined(VELMORA_OPENAT2)
    if (openat2_refused.load(std::memory_order_relaxed)) return toolport::unexpected(ENOSYS);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    const int error = errno;
    if (error != ENOSYS && error != E2BIG && error != EINVAL) return toolport::unexpected(error);
    openat2_refused.store(true, std::memory_order_relaxed);
    return toolport::unexpected(ENOSYS);
#else
    (void)root;
    (void)relative;
    (void)flags;
    return toolport::unexpected(ENOSYS);
#endif
}

const char* signal_abbrev(int sig) {
#if defined(VELMORA_LINUX_PATH) && defined(__GLIBC__)
    return ::sigabbrev_np(sig);
#else
    struct Named {
        int number;
        const char* name;
    };
    static const Named names[] = {
        {SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},       {SIGTRAP, "TRAP"},
        {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},   {SIGFPE, "FPE"},   {SIGKILL, "KILL"},     {SIGUSR1, "USR1"},
        {SIGSEGV, "SEGV"}, {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"},     {SIGTERM, "TERM"},
        {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"}, {SIGSTOP, "STOP"}, {SIGTSTP, "TSTP"},     {SIGTTIN, "TTIN"},
        {SIGTTOU, "TTOU"}, {SIGURG, "URG"},   {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"},     {SIGVTALRM, "VTALRM"},
        {SIGPROF, "PROF"}, {SIGWINCH, "WINCH"}, {SIGIO, "IO"},   {SIGSYS, "SYS"},
    };
    const auto found = std::ranges::find(names, sig, &Named::number);
    return found == std::end(names) ? nullptr : found->name;
#endif
}

std::uint64_t descriptor_goal(std::uint64_t soft, std::uint64_t hard, std::uint64_t ceiling) {
    return std::max(soft, std::min(hard, ceiling));
}

void raise_descriptor_limit() {
#if defined(VELMORA_LINUX_PATH)
    constexpr std::uint64_t ceiling = RLIM_INFINITY;
#elif defined(OPEN_MAX)
    // macOS refuses a soft limit above OPEN_MAX, whatever the hard limit says.
    constexpr std::uint64_t ceiling = OPEN_MAX;
#else
    constexpr std::uint64_t ceiling = 10240;  // macOS's OPEN_MAX
#endif
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const auto goal = static_cast<rlim_t>(descriptor_goal(limit.rlim_cur, limit.rlim_max, ceiling));
    if (goal == limit.rlim_cur) return;
    const rlimit raised{goal, limit.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &raised);
}

void tune_allocator() {
#if defined(VELMORA_LINUX_PATH) && defined(__GLIBC__)
    // By default glibc gives free memory at the top of a heap back to the
    // system once it passes 128 KiB (a bound that moves with the largest
    // block freed), and maps large blocks afresh each time. A reply of tens
    // or hundreds of KiB, built and freed per request, then pays a round of
    // page faults each time: it cost fs_read a third of its calls. Blocks
    // below 1 MiB now come from the heaps, and up to 512 KiB of free memory
    // stays at the top of each: larger settings buy little more speed for
    // megabytes of resident memory under load.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}

std::int64_t process_start_time(pid_t pid) {
#if defined(VELMORA_LINUX_PATH)
    // Field 22 of the process's stat line, in clock ticks since boot; the
    // name before it (in parentheses) may hold anything, so it is skipped.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return 0;
    const std::string_view stat(buffer, static_cast<std::size_t>(n));
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return 0;
    std::size_t at = close + 2;
    for (int field = 3; field < 22 && at < stat.size(); ++field) {
        at = stat.find(' ', at);
        if (at == std::string_view::npos) return 0;
        ++at;
    }
    std::int64_t ticks = 0;
    auto [end, ec] = std::from_chars(stat.data() + at, stat.data() + stat.size(), ticks);
    return ec == std::errc() ? ticks : 0;
#elif defined(__APPLE__)
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    struct kinfo_proc info {};
    std::size_t size = sizeof info;
    if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return 0;
    const auto& started = info.kp_proc.p_starttime;
    return static_cast<std::int64_t>(started.tv_sec) * 1000000 + started.tv_usec;
#else
    (void)pid;
    return 0;
#endif
}

}  // namespace fleet
