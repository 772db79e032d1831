// wendle brainstorm new|grow: mermaid brainstorms saved as
// projects/{project}/brainstorms/{stem}.mmd under the fleet home.
#include <algorithm>

#include "common/args.hpp"
#include "common/text.hpp"
#include "wendle/brainstorm_map.hpp"
#include "wendle/commands.hpp"
#include "wendle/knowledge_files.hpp"

namespace standin::wendle {

namespace {

// The three values --root accepts; create rejects anything else.
const std::string_view shapes[] = {"cloud", "circle", "square"};

// Trims --project and requires it to be present and to pass plain_name before any path is built
// from it.
toolport::expected<std::string, Reply> project_of(std::string_view command, const Parsed& parsed) {
    const std::string project = toolport::trim(parsed.value("--project").value_or(""));
    if (project.empty()) return toolport::unexpected(usage_error(command, "--project NAME is required"));
    if (!plain_name(project)) {
        return toolport::unexpected(fail(std::string(command) + ": '" + project + "' is not a plain project name"));
    }
    return project;
}

// The n-th choice of file for a title's slug: the slug, then -2, -3, …
fs::path nth_file(const fs::path& dir, const std::string& slug, int n) {
    return dir / ((n == 1 ? slug : slug + "-" + std::to_string(n)) + ".mmd");
}

// Checks the arguments, reads the outline from standard input, then saves the brainstorm under the
// first free slug-based name in the project's folder.
Reply create(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle brainstorm new";
    auto parsed = parse_for(
        command, args, {.values = {"--project", "--from", "--root"}, .flags = {"--json", "--flowchart"}, .leading = 1});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 1) {
        return usage_error(command, "usage: brainstorm new TITLE --project NAME --from - [--flowchart] [--root SHAPE]");
    }
    auto project = project_of(command, *parsed);
    if (!project) return project.error();
    Brainstorm brainstorm;
    // Line breaks become spaces because the title is written on a single header line, and
    // read_brainstorm reads back only that one line.
    for (char c : toolport::trim(parsed->positional[0])) brainstorm.title += (c == '\n' || c == '\r') ? ' ' : c;
    if (brainstorm.title.empty()) return usage_error(command, "TITLE must not be blank");
    brainstorm.flowchart = parsed->flag("--flowchart");
    // Defaults to "cloud" when --root is not given.
    brainstorm.root = parsed->value("--root").value_or("cloud");
    if (std::find(std::begin(shapes), std::end(shapes), brainstorm.root) == std::end(shapes)) {
        return fail(std::string(command) + ": --root must be cloud, circle or square, not '" + brainstorm.root + "'");
    }
    // An absent --from compares unequal to "-" as well, so it gets the same usage error.
    if (parsed->value("--from") != "-")
        return usage_error(command, "--from - is required (the outline on standard input)");
    auto tree = parse_outline(context.read_input());
    if (!tree) return fail(std::string(command) + ": " + tree.error());
    brainstorm.tree = std::move(*tree);

    // The first free name, taken without the folder's lock: a new
    // brainstorm never replaces a file, so runs saving one title at once
    // each get a name of their own and none waits for the others.
    const fs::path dir = brainstorms_dir(context, *project);
    const std::string base = slug(brainstorm.title);
    // write_new_file is handed the naming rule, so candidate n maps to nth_file: "ideas.mmd" for
    // 1, "ideas-2.mmd" for 2, and so on.
    auto saved = write_new_file(brainstorm_file(brainstorm), [&](int n) { return nth_file(dir, base, n); });
    if (!saved) return fail(std::string(command) + ": " + saved.error());
    const fs::path& file = *saved;
    // The stem reflects the name actually taken, e.g. "ideas-2" when "ideas.mmd" already existed.
    const std::string stem = file.stem().string();
    json answer = {{"path", file.string()},
                   {"name", stem},
                   {"project", *project},
                   {"title", brainstorm.title},
                   {"format", brainstorm.flowchart ? "flowchart" : "mindmap"},
                   {"thoughts", count_thoughts(brainstorm.tree)}};
    // Without --json only the saved path is reported; the JSON answer adds the format and the
    // thought count.
    if (!parsed->flag("--json")) return ok("saved brainstorm → " + file.string());
    return ok_json(answer);
}

// The one brainstorm whose stem equals `name` (ignoring case), else the one
// whose stem contains it.
toolport::expected<std::string, Reply> find_stem(const fs::path& dir, const std::string& name, const std::string& project) {
    const auto stems = names_in(dir, ".mmd");
    for (const std::string& stem : stems) {
        if (iequals(stem, name)) return stem;
    }
    std::vector<std::string> partial;
    // Only reached when no stem matches exactly; the containment test is case-insensitive, so with
    // stems "plan" and "plan-2", "plan" resolves exactly but "pla" is ambiguous.
    for (const std::string& stem : stems) {
        if (lower(stem).find(lower(name)) != std::string::npos) partial.push_back(stem);
    }
    if (partial.size() == 1) return partial.front();
    if (partial.empty()) {
        return toolport::unexpected(fail("no brainstorm matching '" + name + "' in project '" + project + "'" +
                                    (stems.empty() ? "" : " (have: " + join(stems, ", ") + ")")));
    }
    return toolport::unexpected(fail("'" + name + "' matches several brainstorms: " + join(partial, ", ")));
}

// Adds one or more leaf thoughts under a single existing thought and rewrites the whole file from
// the grown tree.
Reply grow(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle brainstorm grow";
    auto parsed =
        parse_for(command, args, {.values = {"--project", "--under", "--add"}, .flags = {"--json"}, .leading = 1});
    if (!parsed) return parsed.error();
    std::vector<std::string> additions;
    // Each --add is trimmed and blank ones are dropped, so a call whose every --add is blank fails
    // the usage check below.
    for (const std::string& add : parsed->values("--add")) {
        if (!toolport::trim(add).empty()) additions.push_back(toolport::trim(add));
    }
    const auto under = parsed->value("--under");
    if (parsed->positional.size() != 1 || !under || additions.empty()) {
        return usage_error(command, "usage: brainstorm grow NAME --project NAME --under THOUGHT --add TEXT…");
    }
    auto project = project_of(command, *parsed);
    if (!project) return project.error();
    const fs::path dir = brainstorms_dir(context, *project);
    // Held until return, so finding the stem, reading, editing and writing the file happen under
    // one lock.
    FileLock lock(dir / "brainstorms");
    auto stem = find_stem(dir, toolport::trim(parsed->positional[0]), *project);
    if (!stem) return stem.error();
    const fs::path file = dir / (*stem + ".mmd");
    auto text = read_text(file);
    if (!text) return fail(std::string(command) + ": " + text.error());
    auto brainstorm = read_brainstorm(*text);
    if (!brainstorm) return fail(std::string(command) + ": " + file.string() + " is " + brainstorm.error());
    // The thought must match exactly once; with zero or several matches the file is left
    // untouched.
    const auto found = find_thoughts(brainstorm->tree, *under);
    if (found.empty()) {
        return fail("no thought '" + toolport::trim(*under) + "' in " + *stem + "; nothing was added");
    }
    if (found.size() > 1) {
        return fail("'" + toolport::trim(*under) + "' is " + std::to_string(found.size()) + " thoughts in " + *stem +
                    "; nothing was added");
    }
    // New thoughts go after any existing children, in the order given.
    for (const std::string& add : additions) found.front()->children.push_back(Thought{add, {}});
    const std::string branch = found.front()->text;
    // brainstorm_file redraws the diagram from the tree, so the new thoughts appear in both the
    // header outline and the mermaid body.
    if (auto written = write_text(file, brainstorm_file(*brainstorm)); !written) {
        return fail(std::string(command) + ": " + written.error());
    }
    return ok("added " + std::to_string(additions.size()) + " thought(s) under '" + branch + "' in " + *stem + " → " +
              file.string());
}

}  // namespace

// Routes "new" and "grow"; dispatch handles anything else.
Reply brainstorm(const Context& context, Argv args) {
    static const Subcommand table[] = {{"new", create}, {"grow", grow}};
    return dispatch(context, args, "wendle brainstorm", table);
}

}  // namespace standin::wendle
