// The companion as the agent roster and send run it: WENDLE_BIN or "wendle"
// on PATH, no time limit, and any output on stdout counts as the answer.
#pragma once

#include "fleet/process/program.hpp"

namespace agents {

// A failure answers "{program} not runnable: {error}" when it could not run,
// else trimmed stderr, else "no output".
inline constexpr fleet::Program agent_companion{
    .name = "wendle",
    .dash_is_stdin = true,
    .variable = "WENDLE_BIN",
    .exit = fleet::ExitReading::stdout_wins,
    .run_failed = "{program} not runnable: ",
    .silent = "no output",
};

}  // namespace agents
