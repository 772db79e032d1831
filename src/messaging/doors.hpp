// The door tools: a sender and a reader for each of the companion's
// enterprise chat connections (DingTalk, Lark/Feishu, WeCom).
#pragma once

#include <string>
#include <vector>

#include <toolport/tool.hpp>

namespace messaging {

// "{door}_send": DOOR send TO TEXT.
toolport::Tool tool_door_send(std::string door, std::string description);
// "{door}_recent": DOOR recent N --json [--all] [--allowed], collected.
toolport::Tool tool_door_recent(std::string door, std::string description);

// The six door tools in their catalogue order: each door's send, then recent.
std::vector<toolport::Tool> door_tools();

}  // namespace messaging
