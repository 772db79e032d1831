#include "agents/launch.hpp"

#include "fleet/builder.hpp"

namespace agents {

using toolport::json;
using toolport::ToolOutput;

fleet::Built launch_call(const json& args) {
    auto cwd = toolport::required_str(args, "cwd");
    if (!cwd) return toolport::unexpected(cwd.error());
    auto brief = toolport::required_str(args, "brief");
    if (!brief) return toolport::unexpected(brief.error());
    fleet::CommandLine line(fleet::companion, {"launch"});
    line.option("--cwd", "cwd", std::move(*cwd)).option("--brief", "brief", std::move(*brief)).word("--json");
    // Provider and model go as given: not trimmed, and passed even when empty.
    fleet::add_string(line, args, "provider", "--provider");
    fleet::add_string(line, args, "model", "--model");
    return fleet::call_of(std::move(line), std::nullopt, launch_limit_seconds);
}

toolport::Tool tool_agent_launch() {
    json schema = {
        {"type", "object"},
        {"properties",
         {
             {"cwd", {{"type", "string"}, {"description", "directory the agent works in (absolute)"}}},
             {"brief", {{"type", "string"}}},
             {"provider", {{"type", "string"}, {"description", "claude (default) | glm | qwen | deepseek | vertex | nemo"}}},
             {"model", {{"type", "string"}, {"description", "default: the provider's capable model (opus for claude)"}}},
         }},
        {"required", json::array({"cwd", "brief"})},
    };
    return toolport::Tool(
        "agent_launch",
        "MUTATES + SPENDS: open a wezterm pane and start a REAL agent session with a brief (wendle launch). The "
        "session runs autonomously and bills its provider — confirm the brief and cwd with the user first. "
        "Complements the goal-only work_file(launch) path.",
        std::move(schema), fleet::program_handler(launch_call));
}

}  // namespace agents
