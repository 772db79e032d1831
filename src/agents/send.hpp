// agent_send: a message typed into a live agent's pane, always under a
// provenance line that marks it as a peer's request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/process/program.hpp"

namespace agents {

// The text as delivered: the provenance line, an empty line, then the text.
std::string with_provenance(std::string_view text);

// The companion's call that delivers `text` to `to` (as given), or the
// refusal of a `to` that the companion would misread.
fleet::Built send_call(const std::string& to, std::string_view text);

toolport::Tool tool_agent_send();

}  // namespace agents
