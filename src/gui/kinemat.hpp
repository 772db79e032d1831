// The GUI-automation tool `kinemat`, as every GUI tool runs it, and the
// pieces they share.
#pragma once

#include <cstdint>

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"
#include "fleet/process/program.hpp"

namespace gui {

using toolport::json;
using toolport::ToolOutput;

// Limits in seconds: reads, acts (the operator may have to answer the Touch
// ID prompt first) and the long act chains.
inline constexpr std::int64_t read_limit = 30;
inline constexpr std::int64_t act_limit = 120;
inline constexpr std::int64_t chain_limit = 180;

// home/.local/bin/kinemat when it is a regular file, else "kinemat" on PATH.
// It reads nothing from standard input. A failure speaks through stderr,
// else stdout; a time-out names the arm prompt that most often causes it.
inline constexpr fleet::Program kinemat{
    .name = "kinemat",
    .stdout_explains = true,
    .time_out_hint = " (an unanswered Touch ID arm prompt looks like this)",
    .run_failed = "spawn kinemat: ",
};

}  // namespace gui
