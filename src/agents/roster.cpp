/*
 * Turns the companion's `wez roster` JSON into Agent values and decides whether a message may go
 * to a target. may_send trims the target, refuses an all-digit name as a pane number, looks it up
 * ignoring ASCII case, and passes only when both pane and process are alive; each refusal says
 * what to do instead.
 */
#include "agents/roster.hpp"

#include <toolport/params.hpp>

#include <algorithm>

#include "agents/agent_companion.hpp"
#include "fleet/text/ascii.hpp"

namespace agents {

using toolport::json;
using toolport::ToolOutput;

namespace {

// A non-object entry yields an empty Agent, which parse_roster then drops because its designation
// is empty.
Agent agent_of(const json& entry) {
    Agent agent;
    if (!entry.is_object()) return agent;
    if (auto designation = toolport::str(entry, "designation")) agent.designation = *designation;
    agent.pane_alive = toolport::flag(entry, "paneAlive");
    agent.pid_alive = toolport::flag(entry, "pidAlive");
    return agent;
}

const char* alive_or_gone(bool alive) { return alive ? "alive" : "gone"; }

// Live agents only, comma-separated in roster order: live a and b with c gone give "a, b"; with
// none live it gives "(none)".
std::string addressable(const std::vector<Agent>& agents) {
    std::string names;
    for (const auto& agent : agents) {
        if (!agent.live()) continue;
        if (!names.empty()) names += ", ";
        names += agent.designation;
    }
    return names.empty() ? "(none)" : names;
}

}  // namespace

// A JSON syntax error fails with the parser's own message; valid JSON that is not an object with
// an `agents` array fails with a fixed text.
toolport::Result<std::vector<Agent>> parse_roster(std::string_view text) {
    json roster;
    try {
        roster = json::parse(text);
    } catch (const json::exception& e) {
        return toolport::unexpected(std::string(e.what()));
    }
    if (!roster.is_object() || !roster.contains("agents") || !roster["agents"].is_array())
        return toolport::unexpected(std::string("roster has no `agents` array"));
    std::vector<Agent> agents;
    for (const auto& entry : roster["agents"]) {
        auto agent = agent_of(entry);
        if (!agent.designation.empty()) agents.push_back(std::move(agent));
    }
    return agents;
}

toolport::Result<void> may_send(std::string_view target, const std::vector<Agent>& agents) {
    const auto name = toolport::trim(target);
    if (name.empty()) return toolport::unexpected(std::string("a target designation is required"));
    // Checked before the lookup, so "3" is refused as a pane number even if an agent is registered
    // under that designation; name is non-empty here, so all_of cannot pass on an empty range.
    if (std::ranges::all_of(name, fleet::is_ascii_digit))
        return toolport::unexpected(
            "'" + name +
            "' is a pane number. Address agents by REGISTERED DESIGNATION — a pane id is a coordinate that shifts "
            "as tabs open and close. `wendle wez register <name>` binds one.");
    // The first case-insensitive match wins, so with duplicate designations only the earliest
    // entry's liveness decides.
    auto found = std::ranges::find_if(
        agents, [&](const Agent& agent) { return fleet::equals_ignore_ascii_case(agent.designation, name); });
    if (found == agents.end())
        return toolport::unexpected("no agent registered as '" + name + "'. Addressable now: " + addressable(agents));
    if (found->live()) return {};
    return toolport::unexpected("'" + name + "' is registered but not live (pane " + alive_or_gone(found->pane_alive) +
                           ", process " + alive_or_gone(found->pid_alive) +
                           "). Refusing rather than typing into a pane whose agent has gone.");
}

fleet::Call roster_call() { return {.program = &agent_companion, .args = {"wez", "roster"}}; }

toolport::Tool tool_agent_roster() {
    return toolport::Tool(
        "agent_roster",
        "Which local agent sessions are addressable: designation, and whether the pane and the process are both "
        "alive. Reading this grants nothing — it is how you find out who exists instead of guessing names.",
        toolport::schema({}), fleet::program_handler(fleet::fixed(roster_call())));
}

}  // namespace agents
