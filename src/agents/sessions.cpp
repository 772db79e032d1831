/*
 * Turns the sessions tool's arguments into a call of the companion program, and registers the
 * tool, whose handler runs that call through program_handler.
 */
#include "agents/sessions.hpp"

#include <toolport/params.hpp>

#include "fleet/process/program.hpp"

namespace agents {

using toolport::json;
using toolport::ToolOutput;

namespace {

const toolport::Params params{toolport::arg::boolean("all", "include stale/exited sessions")};

}  // namespace

fleet::Call sessions_call(const json& args) {
    fleet::Call call{.program = &fleet::companion, .args = {"sessions"}, .limit = sessions_limit_seconds};
    if (toolport::Arguments(params, args).flag("all")) call.args.push_back("--all");
    // --json always comes last: {"all": true} gives ["sessions", "--all", "--json"], while without
    // the flag the call is ["sessions", "--json"].
    call.args.push_back("--json");
    return call;
}

toolport::Tool tool_sessions() {
    return toolport::Tool(
        "sessions",
        "Live agent sessions across the fleet: [{node, name, project, cwd, status: idle|busy, pid, title, ...}]. The "
        "dispatch-observability surface — after filing work with launch:true, a busy session in that project confirms "
        "the agent is alive and working. Set all:true to include stale/exited sessions.",
        toolport::schema(params), fleet::program_handler(sessions_call));
}

}  // namespace agents
