// The roster of addressable agent sessions, read from the companion, and the
// rule for whom a message may go to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/process/program.hpp"

namespace agents {

struct Agent {
    std::string designation;
    bool pane_alive = false;
    bool pid_alive = false;

    bool live() const { return pane_alive && pid_alive; }
    bool operator==(const Agent&) const = default;
};

// The companion's roster text: a JSON object whose array "agents" holds
// {"designation","paneAlive","pidAlive"}. Entries without a designation are
// dropped; a flag counts only when it is JSON true.
toolport::Result<std::vector<Agent>> parse_roster(std::string_view text);

// Passes when a message may go to `target` (trimmed, matched against the
// designations ignoring ASCII case), else fails with the refusal text.
toolport::Result<void> may_send(std::string_view target, const std::vector<Agent>& agents);

// The companion's call that reads the roster.
fleet::Call roster_call();

toolport::Tool tool_agent_roster();

}  // namespace agents
