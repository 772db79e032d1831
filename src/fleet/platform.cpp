#include "fleet/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__) && !defined(VELMORA_PORTABLE)
#include <sys/syscall.h>
#define VELMORA_LINUX_PATH 1
#endif

#include "fleet/os_error.hpp"

namespace fleet {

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
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
#else
    // Between pipe() and fcntl() a child spawned by another thread may
    // inherit these ends; the spawn closes every descriptor above the
    // standard three in the child, so none leaks past the exec.
    if (::pipe(fds) != 0) return std::unexpected(os_error_text(errno));
    PipeEnds ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (int fd : fds) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    }
    return ends;
#endif
}

}  // namespace fleet
