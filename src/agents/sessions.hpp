// sessions: the agent sessions the companion knows across the fleet.
#pragma once

#include <string>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/process/program.hpp"

namespace agents {

inline constexpr long sessions_limit_seconds = 20;

// The companion's call for the tool's arguments.
fleet::Call sessions_call(const toolport::json& args);

toolport::Tool tool_sessions();

}  // namespace agents
