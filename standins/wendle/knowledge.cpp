// wendle project note|overview and wendle research list|read|save: the
// project briefs (projects/{name}/overview.md) and the research area
// (research/{topic}.md) under the fleet home.
#include <algorithm>

#include "common/args.hpp"
#include "common/text.hpp"
#include "wendle/commands.hpp"
#include "wendle/knowledge_files.hpp"

namespace standin::wendle {

namespace {

// Used in the not-found replies so the user sees what does exist.
std::string known(const std::vector<std::string>& names) { return names.empty() ? "none yet" : join(names, ", "); }

// The starting brief when a project has none; its "## Key facts" section is where with_fact adds
// bullets.
std::string new_brief(std::string_view project) {
    return "# " + std::string(project) + "\n\n## Summary\n\n(not written yet)\n\n## Key facts\n\n## Decisions\n";
}

// The brief with a dated bullet added at the end of its "## Key facts"
// section (the section is added when missing).
std::string with_fact(std::string brief, std::string_view date, std::string_view fact) {
    std::string line = "- " + std::string(date) + ": ";
    // Line breaks in the fact become spaces, so each fact stays one bullet line.
    for (char c : fact) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += "\n";
    // Ensures the brief ends in a newline, so appending a heading or bullet starts a fresh line.
    if (!brief.empty() && brief.back() != '\n') brief += '\n';
    const auto section = brief.find("## Key facts");
    if (section == std::string::npos) return brief + "\n## Key facts\n\n" + line;
    // Searches from after the section's own start for the next heading; with none, the section
    // runs to the end and the bullet is appended.
    auto next = brief.find("\n## ", section + 1);
    if (next == std::string::npos) return brief + line;
    // Before the blank lines that precede the next heading.
    std::size_t at = next + 1;
    while (at > section && brief[at - 1] == '\n' && at >= 2 && brief[at - 2] == '\n') --at;
    return brief.insert(at, line);
}

// The project is trimmed and must be non-blank and pass plain_name before it is used to build a
// path.
toolport::expected<std::string, Reply> project_option(std::string_view command, const Parsed& parsed) {
    const auto project = parsed.value("--project");
    if (!project || toolport::trim(*project).empty())
        return toolport::unexpected(usage_error(command, "--project NAME is required"));
    const std::string name = toolport::trim(*project);
    if (!plain_name(name)) {
        return toolport::unexpected(fail(std::string(command) + ": '" + name + "' is not a plain project name"));
    }
    return name;
}

Reply note(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle project note";
    auto parsed = parse_for(command, args, {.values = {"--project"}});
    if (!parsed) return parsed.error();
    auto project = project_option(command, *parsed);
    if (!project) return project.error();
    const std::string fact = toolport::trim(join(parsed->positional, " "));
    if (fact.empty()) return usage_error(command, "usage: project note --project NAME TEXT");
    const fs::path file = brief_file(context, *project);
    // The lock spans read, edit and write, so two notes for one project cannot overwrite each
    // other.
    FileLock lock(file);
    auto brief = read_text(file);
    // A missing or unreadable brief starts from the template; the bullet's date is the first ten
    // characters of the stamp.
    const std::string updated = with_fact(brief ? *brief : new_brief(*project), stamp(context).substr(0, 10), fact);
    if (auto written = write_text(file, updated); !written) return fail(std::string(command) + ": " + written.error());
    return ok("noted → " + file.string());
}

Reply overview(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle project overview";
    auto parsed = parse_for(command, args, {.values = {"--project"}});
    if (!parsed) return parsed.error();
    auto project = project_option(command, *parsed);
    if (!project) return project.error();
    const fs::path file = brief_file(context, *project);
    auto brief = read_text(file);
    // When the brief is missing, the reply lists the folders in the projects directory.
    if (!brief) {
        return fail("no brief for project '" + *project + "' (" + file.string() +
                    "); projects with a knowledge folder: " + known(names_in(projects_dir(context))));
    }
    return ok(*brief);
}

Reply list(const Context& context, Argv args) {
    if (!args.empty()) return usage_error("wendle research list", "takes no arguments");
    const auto topics = names_in(research_dir(context), ".md");
    if (topics.empty()) return ok("no research topics yet (" + research_dir(context).string() + ")");
    std::string out;
    for (const std::string& topic : topics) {
        // Each topic is shown with the date its file was last modified.
        out += topic + "  (updated " + date_of(modified(topic_file(context, topic))) + ")\n";
    }
    return ok(out);
}

Reply read(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle research read";
    if (args.size() != 1) return usage_error(command, "usage: research read TOPIC");
    const std::string topic = toolport::trim(args[0]);
    // The slug is checked before topic_file builds a path from it.
    if (!plain_name(topic)) return fail(std::string(command) + ": '" + topic + "' is not a topic slug");
    auto text = read_text(topic_file(context, topic));
    if (!text) {
        return fail("no research topic '" + topic + "'; topics: " + known(names_in(research_dir(context), ".md")));
    }
    return ok(*text);
}

Reply save(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle research save";
    // Exactly a topic and "-", so the content always comes from standard input.
    if (args.size() != 2 || args[1] != "-") {
        return usage_error(command, "usage: research save TOPIC - (the markdown on standard input)");
    }
    const std::string topic = toolport::trim(args[0]);
    // Saving demands a kebab-case slug, stricter than the plain_name check that read applies.
    if (!kebab(topic)) {
        return fail(std::string(command) + ": '" + topic + "' is not a kebab-case topic slug (e.g. fts-ranking)");
    }
    std::string content = context.read_input();
    if (toolport::trim(content).empty()) return fail(std::string(command) + ": the content is empty");
    if (content.back() != '\n') content += '\n';
    const fs::path file = topic_file(context, topic);
    FileLock lock(file);
    auto existing = read_text(file);
    std::string updated;
    // An existing topic gets the content appended under a dated "## Update" heading; a new one
    // gets a "# topic" title unless the content already starts with one.
    if (existing) {
        updated = *existing + (existing->ends_with('\n') ? "" : "\n") + "\n## Update " + stamp(context).substr(0, 10) +
                  "\n\n" + content;
    } else {
        updated = (content.starts_with("# ") ? "" : "# " + topic + "\n\n") + content;
    }
    if (auto written = write_text(file, updated); !written) return fail(std::string(command) + ": " + written.error());
    return ok(std::string(existing ? "appended an update to" : "saved") + " research topic '" + topic + "' → " +
              file.string());
}

}  // namespace

Reply project(const Context& context, Argv args) {
    // Each family keeps its own static table and routes through the shared dispatch.
    static const Subcommand table[] = {{"note", note}, {"overview", overview}};
    return dispatch(context, args, "wendle project", table);
}

Reply research(const Context& context, Argv args) {
    static const Subcommand table[] = {{"list", list}, {"read", read}, {"save", save}};
    return dispatch(context, args, "wendle research", table);
}

}  // namespace standin::wendle
