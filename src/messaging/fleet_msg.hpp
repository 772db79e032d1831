// Fleet messages: durable notes between the fleet's agents and nodes, kept by
// the companion. A message body travels on standard input only.
#pragma once

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"
#include "fleet/process/program.hpp"

namespace messaging {

inline constexpr long fleet_msg_limit_seconds = 60;
inline constexpr long fleet_inbox_limit_seconds = 30;

// msg TO [--from FROM] with the trimmed text as standard input.
fleet::Built fleet_msg_call(const toolport::json& args);
// inbox --json [--all] [--peek] [--agent AGENT]; peeks unless "peek" is false.
fleet::Built fleet_inbox_call(const toolport::json& args);
// The runner's result, with "sent" for a success without output.
toolport::ToolOutput fleet_msg_answer(const toolport::ToolOutput& result);

toolport::Tool tool_fleet_msg();
toolport::Tool tool_fleet_inbox();

}  // namespace messaging
