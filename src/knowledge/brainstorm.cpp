/*
 * Registers brainstorm_new and brainstorm_grow, which run the companion program's "brainstorm new"
 * and "brainstorm grow". Each builder trims and checks its required arguments, answers one shared
 * refusal text if any is missing, and then builds a companion command line. new sends the outline
 * on standard input, while grow passes each thought as its own --add option. Both run under
 * knowledge_limit_seconds (20 s), and both tools are wrapped in fleet::acting.
 */
#include "knowledge/brainstorm.hpp"

#include "knowledge/arguments.hpp"

namespace knowledge {

using toolport::json;
using toolport::ToolOutput;

namespace {

namespace arg = toolport::arg;

// All three required arguments share this text, so a caller sees the whole requirement whichever
// one is missing.
constexpr const char* new_refusal = "project, title and outline are required";
const toolport::Params new_params{
    arg::text("project", "plain project name, e.g. 'wendle'").needed(new_refusal),
    arg::text("title", "the brainstorm's title").needed(new_refusal),
    // The description shows its line breaks as escapes: backslash and n.
    arg::text("outline",
              R"(indented list, e.g. '- central idea\n  - a branch\n    - a branch off that\n  - another branch')")
        .needed(new_refusal),
    arg::boolean("flowchart",
                 "draw a flowchart instead of a mind map (older renderers, or when an idea belongs under two "
                 "branches)"),
    arg::text("root", "shape of the central idea (default cloud)").one_of({"cloud", "circle", "square"}),
};

// The same shared text is used for grow, where `add` is also required and must not be empty.
constexpr const char* grow_refusal = "project, name, under and a non-empty add[] are required";
const toolport::Params grow_params{
    arg::text("project", "plain project name").needed(grow_refusal),
    arg::text("name", "brainstorm filename stem, or a unique part of it").needed(grow_refusal),
    arg::text("under", "exact text of the thought to branch from").needed(grow_refusal),
    arg::list("add", toolport::Type::string, "new thoughts to attach under it").needed(grow_refusal),
};

}  // namespace

fleet::Built brainstorm_new_call(const json& args) {
    const toolport::Arguments in(new_params, args);
    auto project = in.trimmed("project");
    auto title = in.trimmed("title");
    auto outline = in.text("outline");
    // The outline is checked for blankness after trimming, but it is sent untrimmed so the
    // indentation of its lines reaches the companion intact.
    if (!project || !title || !in.trimmed("outline")) return toolport::unexpected(in.missing("project"));
    fleet::CommandLine line(fleet::companion, {"brainstorm", "new"});
    line.text("title", std::move(*title)).option("--project", "project", std::move(*project));
    // "--from -" pairs with the outline handed to call_of below as the run's standard input, and
    // "--json" is passed on every run.
    line.words({"--from", "-", "--json"});
    fleet::add_flag(line, in, "flowchart", "--flowchart");
    fleet::add_string(line, in, "root", "--root");
    return fleet::call_of(std::move(line), std::move(outline), knowledge_limit_seconds);
}

namespace {

// The trimmed, non-blank strings of the `add` array, in order.
std::vector<std::string> thoughts(const toolport::Arguments& in) {
    // Blank entries are dropped and the order of the rest is kept. For example, ["  a ", "", " b"]
    // gives ["a", "b"], and an `add` of only blanks gives an empty list.
    std::vector<std::string> items;
    for (const auto& item : in.strings("add")) {
        if (auto text = toolport::trim(item); !text.empty()) items.push_back(std::move(text));
    }
    return items;
}

}  // namespace

fleet::Built brainstorm_grow_call(const json& args) {
    const toolport::Arguments in(grow_params, args);
    auto project = in.trimmed("project");
    auto name = in.trimmed("name");
    auto under = in.trimmed("under");
    auto items = thoughts(in);
    // Because blanks are dropped first, an `add` holding only blank strings is refused here like a
    // missing one.
    if (!project || !name || !under || items.empty()) return toolport::unexpected(in.missing("project"));
    fleet::CommandLine line(fleet::companion, {"brainstorm", "grow"});
    line.text("name", std::move(*name))
        .option("--project", "project", std::move(*project))
        .option("--under", "under", std::move(*under));
    // Each thought becomes its own option, in order; for example, ["x", "y"] gives "--add x --add
    // y".
    for (auto& item : items) line.option("--add", "an item of add", std::move(item));
    // grow sends nothing on standard input, since everything travels as options.
    return fleet::call_of(std::move(line), std::nullopt, knowledge_limit_seconds);
}

// The builder is wrapped in fleet::acting, because the run saves a file on the operator's disk.
toolport::Tool tool_brainstorm_new() {
    return toolport::Tool(
        "brainstorm_new",
        "Draw a brainstorm as a mermaid MIND MAP and save it to the operator's disk (under the project's knowledge "
        "folder, beside its plans). Use this instead of writing a prose brief or an artifact when asked to "
        "brainstorm. `outline` is an INDENTED LIST — one thought per line, two spaces per level, first line = the "
        "central idea; branches may be any depth and need not be balanced. Returns the saved path.",
        toolport::schema(new_params), fleet::program_handler(fleet::acting(brainstorm_new_call)));
}

// grow is wrapped in fleet::acting as well, because it rewrites an existing brainstorm file.
toolport::Tool tool_brainstorm_grow() {
    return toolport::Tool(
        "brainstorm_grow",
        "Branch further off ONE thought in an existing brainstorm, at any depth, and redraw it. `under` is the exact "
        "text of the thought to branch from (case-insensitive); `add` lists the new thoughts to hang off it. Refuses "
        "if no thought matches, rather than attaching them somewhere plausible. `name` is the brainstorm's filename "
        "stem (or a unique part), as returned by brainstorm_new.",
        toolport::schema(grow_params), fleet::program_handler(fleet::acting(brainstorm_grow_call)));
}

}  // namespace knowledge
