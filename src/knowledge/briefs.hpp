// A project's maintained brief: read it, or append a durable fact to it.
// The brief itself is the companion's; these tools run one call each.
#pragma once

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace knowledge {

fleet::Built project_note_call(const toolport::json& args);
fleet::Built project_brief_call(const toolport::json& args);

toolport::Tool tool_project_note();
toolport::Tool tool_project_brief();

}  // namespace knowledge
