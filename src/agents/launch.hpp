// agent_launch: starts a new agent session through the companion.
#pragma once

#include <toolport/tool.hpp>

#include "fleet/process/program.hpp"

namespace agents {

inline constexpr long launch_limit_seconds = 90;

// The companion's call for the tool's arguments, or the refusal.
fleet::Built launch_call(const toolport::json& args);

toolport::Tool tool_agent_launch();

}  // namespace agents
