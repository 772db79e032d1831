/*
 * Builds the companion calls behind two tools on a project's brief. project_note appends a fact
 * with `project note --project <name> <text>`, and project_brief reads the brief with `project
 * overview --project <name>`. Each call function checks the JSON arguments against its parameter
 * list and returns a refusal when one is missing. Otherwise it hands the command line to
 * fleet::call_of with no standard input and the knowledge time limit. The tool functions wrap
 * these calls in program handlers, and only the note tool also passes through fleet::acting.
 */
#include "knowledge/briefs.hpp"

#include "knowledge/arguments.hpp"

namespace knowledge {

using toolport::json;
using toolport::ToolOutput;

namespace {

namespace arg = toolport::arg;

// Both parameter lists share this one definition and differ only in the refusal text, so a missing
// project is reported in words that name everything that tool needs.
toolport::Param project_param(std::string refusal) {
    return arg::text("project", "plain project name, e.g. 'wendle'").needed(std::move(refusal));
}

const toolport::Params note_params{
    project_param("project and text are required"),
    arg::text("text", "the durable fact to append").needed("project and text are required"),
};

const toolport::Params brief_params{project_param("project is required")};

}  // namespace

fleet::Built project_note_call(const json& args) {
    const toolport::Arguments in(note_params, args);
    auto project = in.trimmed("project");
    auto text = in.trimmed("text");
    // Either value missing gives the refusal keyed on "project". Both parameters of this list
    // carry the same text ("project and text are required"), so one refusal covers both cases.
    if (!project || !text) return toolport::unexpected(in.missing("project"));
    fleet::CommandLine line(fleet::companion, {"project", "note"});
    line.option("--project", "project", std::move(*project)).text("text", std::move(*text));
    return fleet::call_of(std::move(line), std::nullopt, knowledge_limit_seconds);
}

fleet::Built project_brief_call(const json& args) {
    // required_text already holds its refusal as the error, so the error is passed on unchanged.
    auto project = toolport::Arguments(brief_params, args).required_text("project");
    if (!project) return toolport::unexpected(project.error());
    fleet::CommandLine line(fleet::companion, {"project", "overview"});
    line.option("--project", "project", std::move(*project));
    return fleet::call_of(std::move(line), std::nullopt, knowledge_limit_seconds);
}

toolport::Tool tool_project_note() {
    return toolport::Tool(
        "project_note",
        "Append a durable fact/decision/gotcha to a project's maintained brief (its Key facts section). `project` is "
        "the plain project NAME (the knowledge folder under ~/.wendle/projects — usually the repo basename). Returns "
        "'noted → <path>'.",
        toolport::schema(note_params), fleet::program_handler(fleet::acting(project_note_call)));
}

toolport::Tool tool_project_brief() {
    return toolport::Tool(
        "project_brief",
        "Read a project's maintained brief (overview.md: Summary, Key facts, Decisions) by plain project NAME — the "
        "same names project_note takes. The read counterpart to project_note.",
        toolport::schema(brief_params), fleet::program_handler(project_brief_call));
}

}  // namespace knowledge
