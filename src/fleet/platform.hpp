// The seam around facilities only some systems have. Each function has a
// POSIX path that also serves macOS; the `portable` build preset
// (VELMORA_PORTABLE) compiles that path on Linux too, so that it is tested.
#pragma once

#include <sys/types.h>

#include <optional>

#include <toolport/toolport.hpp>

#include "fleet/unique_fd.hpp"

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

}  // namespace fleet
