#include "knowledge/briefs.hpp"

#include "fleet/schema.hpp"
#include "knowledge/arguments.hpp"

namespace knowledge {

using toolport::json;
using toolport::ToolOutput;

fleet::Built project_note_call(const json& args) {
    auto project = trimmed_str(args, "project");
    auto text = trimmed_str(args, "text");
    if (project.empty() || text.empty()) return toolport::unexpected(ToolOutput::failure("project and text are required"));
    fleet::CommandLine line(fleet::companion, {"project", "note"});
    line.option("--project", "project", std::move(project)).text("text", std::move(text));
    return fleet::call_of(std::move(line), std::nullopt, knowledge_limit_seconds);
}

fleet::Built project_brief_call(const json& args) {
    auto project = trimmed_str(args, "project");
    if (project.empty()) return toolport::unexpected(ToolOutput::failure("project is required"));
    fleet::CommandLine line(fleet::companion, {"project", "overview"});
    line.option("--project", "project", std::move(project));
    return fleet::call_of(std::move(line), std::nullopt, knowledge_limit_seconds);
}

namespace {

json project_property() { return fleet::property("string", "plain project name, e.g. 'wendle'"); }

}  // namespace

toolport::Tool tool_project_note() {
    json schema = {
        {"type", "object"},
        {"properties",
         {{"project", project_property()},
          {"text", {{"type", "string"}, {"description", "the durable fact to append"}}}}},
        {"required", json::array({"project", "text"})},
    };
    return toolport::Tool(
        "project_note",
        "Append a durable fact/decision/gotcha to a project's maintained brief (its Key facts section). `project` is "
        "the plain project NAME (the knowledge folder under ~/.wendle/projects — usually the repo basename). Returns "
        "'noted → <path>'.",
        std::move(schema), fleet::program_handler(project_note_call));
}

toolport::Tool tool_project_brief() {
    json schema = {
        {"type", "object"},
        {"properties", {{"project", project_property()}}},
        {"required", json::array({"project"})},
    };
    return toolport::Tool(
        "project_brief",
        "Read a project's maintained brief (overview.md: Summary, Key facts, Decisions) by plain project NAME — the "
        "same names project_note takes. The read counterpart to project_note.",
        std::move(schema), fleet::program_handler(project_brief_call));
}

}  // namespace knowledge
