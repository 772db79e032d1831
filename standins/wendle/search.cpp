// wendle search: ranked search over the project knowledge under the fleet
// home (briefs, plans, progress notes, brainstorms, other project notes) and
// the research area. Answers {"hits":[…]}, each hit with the entry's text.
#include <algorithm>

#include "common/args.hpp"
#include "wendle/brainstorm_map.hpp"
#include "wendle/commands.hpp"
#include "wendle/knowledge_files.hpp"
#include "wendle/search_rank.hpp"

namespace standin::wendle {

namespace {

constexpr std::string_view command = "wendle search";
// The only values --kind accepts; read_query answers anything else with a usage error listing
// them.
const std::string_view kinds[] = {"overview", "progress", "plan", "research", "brainstorm", "other"};

// The kind of a file by where it sits in its project folder.
std::string kind_of(const fs::path& relative) {
    // Kind is decided by the first path component; overview.md counts only at the project root, so
    // a nested one under plans/ is a plan.
    const std::string first = relative.begin()->string();
    if (relative == "overview.md") return "overview";
    if (first == "brainstorms") return "brainstorm";
    if (first == "plans") return "plan";
    if (first == "progress") return "progress";
    return "other";
}

std::string title_of(const fs::path& file, const std::string& text) {
    // The title is the first "# " heading, on the first line or after a newline; "## " lines never
    // match because their second character is '#', not a space.
    const auto heading = text.starts_with("# ") ? 0 : text.find("\n# ");
    if (heading == std::string::npos) return file.stem().string();
    // Skips the "# " at offset 0, or the "\n# " found elsewhere.
    const auto start = heading == 0 ? 2 : heading + 3;
    // When the heading is the last line, find returns npos, the length becomes huge and substr
    // stops at the end of the text.
    std::string title = text.substr(start, text.find('\n', start) - start);
    while (!title.empty() && (title.back() == '\r' || title.back() == ' ')) title.pop_back();
    // A heading that trims to nothing falls back to the file's stem, the same as having no
    // heading.
    return title.empty() ? file.stem().string() : title;
}

void add_document(const fs::path& file, std::string kind, std::string project, std::vector<Entry>& entries) {
    auto text = read_text(file);
    if (!text) return;
    // The entry's time is the file's modification time and its date is derived from it;
    // split_sections can later override both per section.
    Entry document{std::move(kind), std::move(project), file.string(), "", "", modified(file), *text};
    document.date = date_of(document.time);
    // Brainstorm files stay one entry whose text and title come from the brainstorm_text
    // conversion; every other document is cut into "## " sections.
    if (document.kind == "brainstorm") {
        document.text = brainstorm_text(*text);
        document.title = title_of(file, document.text);
        entries.push_back(std::move(document));
        return;
    }
    document.title = title_of(file, *text);
    for (Entry& entry : split_sections(document)) entries.push_back(std::move(entry));
}

void add_project(const Context& context, const std::string& project, std::vector<Entry>& entries) {
    const fs::path dir = project_dir(context, project);
    std::error_code error;
    // Unreadable folders are skipped; any other error ends the loop without failing, keeping the
    // entries found so far.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        // Hidden files are skipped and hidden folders are not entered at all.
        if (path.filename().string().starts_with('.')) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        const auto extension = path.extension();
        // Only regular .md and .mmd files are read.
        if (!it->is_regular_file(error) || (extension != ".md" && extension != ".mmd")) continue;
        const fs::path relative = path.lexically_relative(dir);
        add_document(path, kind_of(relative), project, entries);
    }
}

std::vector<Entry> corpus(const Context& context) {
    std::vector<Entry> entries;
    // Projects come first, then research topics with an empty project; Hit.entry indexes this
    // order and rank breaks full ties by it.
    for (const std::string& project : names_in(projects_dir(context))) add_project(context, project, entries);
    for (const std::string& topic : names_in(research_dir(context), ".md")) {
        add_document(topic_file(context, topic), "research", "", entries);
    }
    return entries;
}

toolport::expected<SearchQuery, Reply> read_query(const Context& context, const Parsed& parsed) {
    SearchQuery query;
    for (const std::string& term : parsed.positional) {
        // Terms that normalise to nothing, such as pure white space, are dropped, so a query of
        // only blanks gets the usage error.
        if (!normalise(term).empty()) query.terms.push_back(term);
    }
    if (query.terms.empty()) return toolport::unexpected(usage_error(command, "at least one search term is required"));
    query.exact = parsed.flag("--exact");
    if (auto limit = parsed.value("-n")) {
        auto number = integer(*limit);
        if (!number || *number < 1)
            return toolport::unexpected(usage_error(command, "-n must be a whole number of at least 1"));
        // -n is capped at 100: -n 500 yields 100 hits at most.
        query.limit = static_cast<std::size_t>(std::min<std::int64_t>(*number, 100));
    }
    if (auto project = parsed.value("--project")) query.project = *project;
    if (auto kind = parsed.value("--kind")) {
        if (std::find(std::begin(kinds), std::end(kinds), *kind) == std::end(kinds)) {
            return toolport::unexpected(usage_error(
                command, "unknown kind '" + *kind + "' (overview, progress, plan, research, brainstorm, other)"));
        }
        query.kind = *kind;
    }
    if (auto since = parsed.value("--since")) {
        auto window = window_seconds(*since);
        if (!window)
            return toolport::unexpected(usage_error(command, "cannot read --since '" + *since + "' (e.g. 14d, 36h)"));
        // since becomes an absolute Unix second: --since 14d gives now - 1209600.
        query.since = context.now - *window;
    }
    return query;
}

}  // namespace

Reply search(const Context& context, Argv args) {
    auto parsed =
        parse_for(command, args, {.values = {"-n", "--project", "--kind", "--since"}, .flags = {"--json", "--exact"}});
    if (!parsed) return parsed.error();
    auto query = read_query(context, *parsed);
    if (!query) return query.error();
    // The corpus is read from disk anew on every search.
    const std::vector<Entry> entries = corpus(context);
    json hits = json::array();
    for (const Hit& hit : rank(entries, *query)) {
        const Entry& entry = entries[hit.entry];
        hits.push_back({{"kind", entry.kind},
                        {"project", entry.project},
                        {"path", entry.path},
                        {"title", entry.title},
                        {"date", entry.date},
                        {"score", hit.score},
                        {"matched", hit.matched},
                        {"snippet", hit.snippet},
                        {"text", entry.text}});
    }
    // "searched" counts every entry read, before the kind, project and since filters drop any.
    json answer = {{"hits", hits}, {"searched", entries.size()}};
    return ok_json(answer, parsed->flag("--json"));
}

}  // namespace standin::wendle
