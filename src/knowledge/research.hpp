// The shared cross-project research area: list, read and save topics through
// the companion, which owns the topics and their dated update sections.
#pragma once

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace knowledge {

fleet::Built research_read_call(const toolport::json& args);
// The content goes on standard input exactly as given, never on the command line.
fleet::Built research_save_call(const toolport::json& args);

toolport::Tool tool_research_read();
toolport::Tool tool_research_save();

}  // namespace knowledge
