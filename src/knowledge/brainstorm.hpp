// Brainstorms drawn as diagrams beside a project's plans, and grown branch by
// branch. The drawing and the files are the companion's `brainstorm`.
#pragma once

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace knowledge {

// The outline goes on standard input exactly as given.
fleet::Built brainstorm_new_call(const toolport::json& args);
fleet::Built brainstorm_grow_call(const toolport::json& args);

toolport::Tool tool_brainstorm_new();
toolport::Tool tool_brainstorm_grow();

}  // namespace knowledge
