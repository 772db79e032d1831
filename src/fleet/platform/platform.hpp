// The seam around facilities only some systems have. Each function has a
// POSIX path that also serves macOS; the `portable` build preset
// (VELMORA_PORTABLE) compiles that path on Linux too, so that it is tested.
// Nothing outside platform.cpp calls a Linux-only function or reads /proc;
// tests/scripts/linux_only_guard.sh keeps it so.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include <toolport/tool.hpp>

#include "fleet/platform/unique_fd.hpp"

namespace fleet {

// A descriptor that becomes readable once the child has ended (a pidfd), or
// none where the system has no such thing and the exit must be polled for.
std::optional<UniqueFd> open_pidfd(pid_t pid);

struct PipeEnds {
    UniqueFd read, write;
};
// A pipe whose two ends are close-on-exec from the start where the system
// allows it (pipe2), else marked right after creation.
toolport::Result<PipeEnds> cloexec_pipe();

// A socket that is close-on-exec, made so at creation where the system
// allows it, else right after. Invalid, with errno set, on failure.
UniqueFd cloexec_socket(int family, int type);

// send() that fails with EPIPE instead of raising SIGPIPE when the peer has
// closed: a flag of the call, an option of the socket, or else SIGPIPE held
// back in this thread for the call and a pending one taken away.
ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size);

// Makes a posix_spawn close, in the child, every descriptor above the
// standard three that would otherwise survive the exec. 0, or an errno value.
int close_above_stdio(posix_spawn_file_actions_t& actions, short& flags);

// Flags for opening the directories of a path only to walk through them:
// as little access as the system lets such a descriptor have.
int walk_flags();
// True where walk_flags must ask for read permission (the system has no
// search-only open): a folder that may only be searched cannot be opened there.
bool walk_needs_read();

// True where open_beneath can open in one step: Linux 5.6 and later, until
// the kernel (or a filter in front of it) refuses the call.
bool opens_beneath();
// Opens `relative` below the folder open as `root` in one step, as long as
// the way there stays below it (no "..", absolute path or link climbing out)
// and meets no symbolic link at all: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS. The descriptor (close-on-exec), or the errno value:
// ELOOP for a link on the way, EXDEV for a way out, ENOSYS where the system
// has no such open. A kernel without the call (ENOSYS), or one that knows
// not these flags (E2BIG, EINVAL), is not asked again; a filter's refusal
// (EPERM) may be of this call only, and is just returned.
toolport::expected<UniqueFd, int> open_beneath(int root, const char* relative, int flags);

// The signal's name without "SIG" ("KILL"), or null for one without a name.
const char* signal_abbrev(int sig);

// The soft descriptor limit worth asking for: the hard limit, but no more
// than `ceiling` (where the system refuses more than OPEN_MAX), and never
// below the present soft limit.
std::uint64_t descriptor_goal(std::uint64_t soft, std::uint64_t hard, std::uint64_t ceiling);
// Raises this process's soft descriptor limit towards the hard one; a
// refusal leaves it as it was.
void raise_descriptor_limit();

// When the process started, in the system's own units (clock ticks since
// boot on Linux, microseconds since the epoch on macOS), so that a pid used
// again by a later process is told apart; 0 when it does not run or the
// system does not tell.
std::int64_t process_start_time(pid_t pid);

// Has the allocator keep memory freed by one request for the next instead of
// giving it back to the system at once; nothing where it has no such setting.
void tune_allocator();

}  // namespace fleet
