#include "knowledge/brainstorm.hpp"

#include "knowledge/arguments.hpp"

namespace knowledge {

using toolport::json;
using toolport::ToolOutput;

fleet::Built brainstorm_new_call(const json& args) {
    auto project = trimmed_str(args, "project");
    auto title = trimmed_str(args, "title");
    auto outline = toolport::str(args, "outline").value_or("");
    if (project.empty() || title.empty() || toolport::trim(outline).empty()) {
        return toolport::unexpected(ToolOutput::failure("project, title and outline are required"));
    }
    fleet::CommandLine line(fleet::companion, {"brainstorm", "new"});
    line.text("title", std::move(title)).option("--project", "project", std::move(project));
    line.words({"--from", "-", "--json"});
    if (toolport::flag(args, "flowchart")) line.word("--flowchart");
    fleet::add_string(line, args, "root", "--root");
    return fleet::call_of(std::move(line), std::move(outline), knowledge_limit_seconds);
}

namespace {

// The trimmed, non-blank strings of the `add` array, in order.
std::vector<std::string> thoughts(const json& args) {
    std::vector<std::string> items;
    for (const auto& item : fleet::string_items(args, "add")) {
        if (auto text = toolport::trim(item); !text.empty()) items.push_back(std::move(text));
    }
    return items;
}

}  // namespace

fleet::Built brainstorm_grow_call(const json& args) {
    auto project = trimmed_str(args, "project");
    auto name = trimmed_str(args, "name");
    auto under = trimmed_str(args, "under");
    auto items = thoughts(args);
    if (project.empty() || name.empty() || under.empty() || items.empty()) {
        return toolport::unexpected(ToolOutput::failure("project, name, under and a non-empty add[] are required"));
    }
    fleet::CommandLine line(fleet::companion, {"brainstorm", "grow"});
    line.text("name", std::move(name))
        .option("--project", "project", std::move(project))
        .option("--under", "under", std::move(under));
    for (auto& item : items) line.option("--add", "an item of add", std::move(item));
    return fleet::call_of(std::move(line), std::nullopt, knowledge_limit_seconds);
}

toolport::Tool tool_brainstorm_new() {
    json schema = {
        {"type", "object"},
        {"properties",
         {
             {"project", {{"type", "string"}, {"description", "plain project name, e.g. 'wendle'"}}},
             {"title", {{"type", "string"}, {"description", "the brainstorm's title"}}},
             // The description shows its line breaks as escapes: backslash and n.
             {"outline",
              {{"type", "string"},
               {"description",
                R"(indented list, e.g. '- central idea\n  - a branch\n    - a branch off that\n  - another branch')"}}},
             {"flowchart",
              {{"type", "boolean"},
               {"description",
                "draw a flowchart instead of a mind map (older renderers, or when an idea belongs under two "
                "branches)"}}},
             {"root",
              {{"type", "string"},
               {"description", "shape of the central idea (default cloud)"},
               {"enum", json::array({"cloud", "circle", "square"})}}},
         }},
        {"required", json::array({"project", "title", "outline"})},
    };
    return toolport::Tool(
        "brainstorm_new",
        "Draw a brainstorm as a mermaid MIND MAP and save it to the operator's disk (under the project's knowledge "
        "folder, beside its plans). Use this instead of writing a prose brief or an artifact when asked to "
        "brainstorm. `outline` is an INDENTED LIST — one thought per line, two spaces per level, first line = the "
        "central idea; branches may be any depth and need not be balanced. Returns the saved path.",
        std::move(schema), fleet::program_handler(brainstorm_new_call));
}

toolport::Tool tool_brainstorm_grow() {
    json schema = {
        {"type", "object"},
        {"properties",
         {
             {"project", {{"type", "string"}, {"description", "plain project name"}}},
             {"name", {{"type", "string"}, {"description", "brainstorm filename stem, or a unique part of it"}}},
             {"under", {{"type", "string"}, {"description", "exact text of the thought to branch from"}}},
             {"add",
              {{"type", "array"},
               {"items", {{"type", "string"}}},
               {"description", "new thoughts to attach under it"}}},
         }},
        {"required", json::array({"project", "name", "under", "add"})},
    };
    return toolport::Tool(
        "brainstorm_grow",
        "Branch further off ONE thought in an existing brainstorm, at any depth, and redraw it. `under` is the exact "
        "text of the thought to branch from (case-insensitive); `add` lists the new thoughts to hang off it. Refuses "
        "if no thought matches, rather than attaching them somewhere plausible. `name` is the brainstorm's filename "
        "stem (or a unique part), as returned by brainstorm_new.",
        std::move(schema), fleet::program_handler(brainstorm_grow_call));
}

}  // namespace knowledge
