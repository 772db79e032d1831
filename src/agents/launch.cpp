/*
 * Builds the agent_launch tool: the arguments are checked against params, then turned into a
 * companion command line of `launch`, --cwd, --brief, --json and the optional provider and model,
 * run with a limit of launch_limit_seconds (90).
 */
#include "agents/launch.hpp"

#include "fleet/builder.hpp"

namespace agents {

using toolport::json;
using toolport::ToolOutput;

namespace {

namespace arg = toolport::arg;

// Only cwd and brief are required; the provider values in its description are not checked here, so
// any provider text is passed on to the companion.
const toolport::Params params{
    arg::text("cwd", "directory the agent works in (absolute)").needed(),
    arg::text("brief").needed(),
    arg::text("provider", "claude (default) | glm | qwen | deepseek | vertex | nemo"),
    arg::text("model", "default: the provider's capable model (opus for claude)"),
};

}  // namespace

fleet::Built launch_call(const json& args) {
    const toolport::Arguments in(params, args);
    auto cwd = in.required_text("cwd");
    // cwd is checked before brief, so when both are missing the refusal names cwd and no command
    // line is built.
    if (!cwd) return toolport::unexpected(cwd.error());
    auto brief = in.required_text("brief");
    if (!brief) return toolport::unexpected(brief.error());
    fleet::CommandLine line(fleet::companion, {"launch"});
    line.option("--cwd", "cwd", std::move(*cwd)).option("--brief", "brief", std::move(*brief)).word("--json");
    // Provider and model go as given: not trimmed, and passed even when empty.
    fleet::add_string(line, in, "provider", "--provider");
    fleet::add_string(line, in, "model", "--model");
    return fleet::call_of(std::move(line), std::nullopt, launch_limit_seconds);
}

toolport::Tool tool_agent_launch() {
    return toolport::Tool(
        "agent_launch",
        "MUTATES + SPENDS: open a wezterm pane and start a REAL agent session with a brief (wendle launch). The "
        "session runs autonomously and bills its provider — confirm the brief and cwd with the user first. "
        "Complements the goal-only work_file(launch) path.",
        toolport::schema(params), fleet::program_handler(fleet::acting(launch_call)));
}

}  // namespace agents
