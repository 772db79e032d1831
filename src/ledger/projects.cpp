/*
 * Maps the fleet's session keys to project directories on this machine and answers name lookups
 * over them. A key starting with '-' is treated as a path whose slashes became dashes. key_path
 * rebuilds it by a breadth-first search over how adjacent tokens may have been joined ('-', '.',
 * '_' or ' '), probing real directories through a DirProbe that lists each searched directory once
 * per build. merge_projects drops ephemeral paths and keeps one session row per resulting path.
 * project_list feeds it from the database, and resolve_project_key and project_root search that
 * list by name, last path component or brief file.
 */
#include "ledger/projects.hpp"

#include <toolport/params.hpp>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <system_error>
#include <unordered_map>

#include "fleet/files/paths.hpp"
#include "fleet/text/ascii.hpp"
#include "fleet/text/join.hpp"
#include "ledger/store.hpp"

namespace ledger {

namespace fs = std::filesystem;
using toolport::json;

namespace {

bool is_directory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// An empty base yields just the name, and a base already ending in '/' gets no second slash, so
// join_path("/", "home") is "/home".
std::string join_path(const std::string& base, std::string_view name) {
    if (base.empty()) return std::string(name);
    if (base.back() == '/') return base + std::string(name);
    return base + "/" + std::string(name);
}

// Replaces every non-overlapping "//" with "/", left to right.
std::string collapse_double_slashes(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        out += key[i];
        // Only one slash of each pair is skipped, so "a///b" becomes "a//b".
        if (key[i] == '/' && i + 1 < key.size() && key[i + 1] == '/') ++i;
    }
    return out;
}

// "wf_" followed by at least one dash, digit or hexadecimal letter.
bool is_worktree_scratch(std::string_view component) {
    // The bare component "wf" also matches, but "wf_" alone does not. For example, "wf_3a-9"
    // matches while "wf_tmp" does not, since t, m and p are not hexadecimal.
    if (component == "wf") return true;
    if (!component.starts_with("wf_") || component.size() == 3) return false;
    return std::ranges::all_of(component.substr(3), [](char c) {
        return c == '-' || fleet::is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool is_ascii(std::string_view text) {
    return std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Directory probes for one project-list build. Each directory searched is
// listed once, its names lower-cased (for case-insensitive file systems) and
// sorted: a candidate that matches no name is not probed, and a component that
// no name begins with is not extended. Names with non-ASCII bytes (which a
// file system may normalise) and directories that cannot be listed are always
// probed.
class DirProbe {
public:
    // A name missing from the listing is trusted as absent without touching the path. A listed
    // name is still checked with is_directory, since it may be a file. Lower-casing lets "Src" be
    // found when the listing holds "src".
    bool is_dir(const std::string& base, const std::string& name) {
        if (is_ascii(name)) {
            const auto* listed = names(base);
            if (listed && !std::ranges::binary_search(*listed, fleet::to_ascii_lower(name))) return false;
        }
        return is_directory(join_path(base, name));
    }

    // False only when no name in `base` begins with the ASCII text.
    bool may_begin(const std::string& base, const std::string& text) {
        if (!is_ascii(text)) return true;
        const auto* listed = names(base);
        if (!listed) return true;
        const std::string lower = fleet::to_ascii_lower(text);
        // Any name beginning with the prefix sorts at or after lower_bound's position, so only
        // that one name needs checking. With names ["alpha", "beta"] and text "Be", the bound
        // lands on "beta" and the answer is true.
        auto it = std::ranges::lower_bound(*listed, lower);
        return it != listed->end() && it->starts_with(lower);
    }

private:
    const std::vector<std::string>* names(const std::string& dir) {
        // A failed listing is cached as nullopt too, so an unreadable directory is listed once and
        // from then on always probed directly.
        auto [it, fresh] = listings_.try_emplace(dir);
        if (fresh) it->second = list(dir);
        return it->second ? &*it->second : nullptr;
    }

    static std::optional<std::vector<std::string>> list(const std::string& dir) {
        std::error_code ec;
        fs::directory_iterator entries(dir, ec);
        if (ec) return std::nullopt;
        std::vector<std::string> names;
        // An error anywhere in the iteration discards the partial listing, so pruning never relies
        // on an incomplete set of names.
        for (auto end = fs::directory_iterator(); entries != end; entries.increment(ec)) {
            if (ec) return std::nullopt;
            names.push_back(fleet::to_ascii_lower(entries->path().filename().string()));
        }
        if (ec) return std::nullopt;
        std::ranges::sort(names);
        return names;
    }

    // Keyed by the directory string exactly as passed, so "/a" and "/a/" are listed separately.
    std::unordered_map<std::string, std::optional<std::vector<std::string>>> listings_;
};

// Returns a directory path that consumes every token, or "" when none does. Candidates grow
// breadth first by joining the next token with one of four separators. A candidate naming an
// existing directory recurses on the remaining tokens, and the first full success wins.
std::string resolve_span(DirProbe& probe, const std::string& base, std::span<const std::string> tokens) {
    if (tokens.empty()) return base;
    // At most six tokens can join into one component, which bounds the queue: from one starting
    // token there are at most 4^5 = 1024 fully extended candidates.
    const std::size_t limit = std::min<std::size_t>(tokens.size(), 6);
    // Extensions may be pruned only when every token they could add is ASCII.
    const bool prunable = std::ranges::all_of(tokens.first(limit), is_ascii);
    struct Candidate {
        std::string text;
        std::size_t next;
    };
    std::deque<Candidate> queue{{tokens[0], 1}};
    while (!queue.empty()) {
        Candidate candidate = std::move(queue.front());
        queue.pop_front();
        // "." and ".." would step out of the directory being searched.
        if (!candidate.text.empty() && candidate.text != "." && candidate.text != "..") {
            // A directory match that fails deeper does not stop the search, because the candidate
            // is still extended. With tokens [my, app, src], "my" is tried, then "my-app",
            // "my.app", "my_app" and "my app"; if "my-app" exists, it recurses on [src].
            if (probe.is_dir(base, candidate.text)) {
                std::string found = resolve_span(probe, join_path(base, candidate.text), tokens.subspan(candidate.next));
                if (!found.empty()) return found;
            }
        }
        // Empty candidates, which come from doubled dashes, are extended too. Key "-a--b" has
        // tokens [a, "", b], the empty token grows into ".b", and the key can resolve to /a/.b. A
        // non-ASCII token among the first six turns pruning off.
        if (candidate.next < limit && (!prunable || probe.may_begin(base, candidate.text))) {
            const std::string& token = tokens[candidate.next];
            for (const char* separator : {"-", ".", "_", " "})
                queue.push_back({candidate.text + separator + token, candidate.next + 1});
        }
    }
    return {};
}

// The directory of a key and whether it was confirmed to exist.
std::pair<std::string, bool> key_path(DirProbe& probe, const std::string& key) {
    // A key that does not start with '-' is taken as a literal path.
    if (!key.starts_with('-')) {
        std::string path = collapse_double_slashes(key);
        const bool exists = is_directory(path);
        return {std::move(path), exists};
    }
    std::vector<std::string> tokens;
    std::size_t start = 1;
    for (;;) {
        // Splitting starts after the leading dash and keeps empty tokens, so "-a--b" gives [a, "",
        // b].
        const auto dash = key.find('-', start);
        tokens.push_back(key.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    const std::size_t n = tokens.size();
    // Keys under home are rebuilt by plain dash-to-slash replacement, with no probing, and are
    // reported as unconfirmed.
    if (tokens.front() == "home") return {"/" + fleet::join(tokens, "/"), false};
    const auto search = [&](std::size_t count) { return resolve_span(probe, "/", std::span(tokens).first(count)); };
    // First every token must resolve. Failing that, shorter prefixes are searched from n-1 down to
    // n-3 (or down to 1 when n is four or less), and the unmatched tail is appended with slashes.
    // For example, 7 tokens try 7, then 6, 5 and 4. Such a result is reported as unconfirmed.
    if (std::string found = search(n); !found.empty()) return {found, true};
    if (n > 1) {
        const std::size_t lowest = n > 4 ? n - 3 : 1;
        // lowest is at least 1, so the unsigned countdown stops before wrapping.
        for (std::size_t k = n - 1; k >= lowest; --k) {
            std::string found = search(k);
            if (!found.empty()) return {join_path(found, fleet::join(std::span(tokens).subspan(k), "/")), false};
        }
    }
    return {"/" + fleet::join(tokens, "/"), false};
}

// The quick first guess of a key's directory, before any probing.
std::string guessed_path(const std::string& key) {
    // Unlike key_path, this strips every leading dash and turns each remaining dash into a slash
    // without probing. "-tmp-build-7" guesses "/tmp/build/7", which is enough to spot ephemeral
    // keys before any file system work.
    if (!key.starts_with('-')) return collapse_double_slashes(key);
    std::string rest = key.substr(key.find_first_not_of('-') == std::string::npos ? key.size()
                                                                                   : key.find_first_not_of('-'));
    std::ranges::replace(rest, '-', '/');
    return "/" + rest;
}

std::string no_project(std::string_view name) {
    return "no project matches '" + std::string(name) + "' — see project_list";
}

// The key in a project brief's first "**Key:** `...`" line ("**Key:** ``"
// gives the empty key).
std::optional<std::string> brief_key(const fs::path& brief) {
    std::ifstream in(brief, std::ios::binary);
    if (!in) return std::nullopt;
    static constexpr std::string_view prefix = "**Key:** `";
    std::string line;
    while (std::getline(in, line)) {
        // A '\r' is stripped first, so a brief with CRLF line endings still matches.
        if (line.ends_with('\r')) line.pop_back();
        if (line.size() > prefix.size() && line.starts_with(prefix) && line.ends_with('`'))
            return line.substr(prefix.size(), line.size() - prefix.size() - 1);
    }
    return std::nullopt;
}

}  // namespace

bool is_ephemeral_path(std::string_view path) {
    std::string_view bare = path;
    // Only the temp-folder checks use the path with a leading "/private" (8 characters) removed,
    // so "/private/tmp/x" counts like "/tmp/x". The substring checks below look at the full path.
    if (bare.starts_with("/private")) bare.remove_prefix(8);
    if (bare.starts_with("/var/folders/") || bare.starts_with("/tmp/") || bare == "/tmp") return true;
    if (path.find("/Library/Application") != std::string_view::npos ||
        path.find("/missions/sandbox/") != std::string_view::npos)
        return true;
    const std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    // A last component made only of digits is ephemeral, for example "/work/1234". An empty last
    // component, left by a trailing slash, is not.
    if (!last.empty() && std::ranges::all_of(last, fleet::is_ascii_digit)) return true;
    // Every slash-separated component is tested, including the empty one before a leading slash.
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        if (is_worktree_scratch(path.substr(start, slash == std::string_view::npos ? slash : slash - start)))
            return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

std::string resolve_toks(const std::string& base, const std::vector<std::string>& tokens, std::size_t count) {
    // Each call gets a fresh DirProbe, so listings are not reused between calls. A count beyond
    // the token count is clamped.
    DirProbe probe;
    return resolve_span(probe, base, std::span(tokens).first(std::min(count, tokens.size())));
}

std::vector<ProjectEntry> merge_projects(const std::vector<SessionRow>& rows) {
    struct Slot {
        const SessionRow* row;
        bool resolved;
    };
    std::map<std::string, Slot> by_path;
    DirProbe probe;
    for (const auto& row : rows) {
        // The cheap guess filters first, so ephemeral keys cost no probing. The probed path is
        // checked again because joining tokens can yield a different path from the guess.
        if (is_ephemeral_path(guessed_path(row.key))) continue;
        auto [path, resolved] = key_path(probe, row.key);
        if (is_ephemeral_path(path)) continue;
        auto [it, inserted] = by_path.try_emplace(std::move(path), Slot{&row, resolved});
        if (inserted) continue;
        Slot& slot = it->second;
        const bool dash = row.key.starts_with('-');
        const bool stored_dash = slot.row->key.starts_with('-');
        // Among rows sharing a path, a dash key beats a literal one. Between two keys of the same
        // form, the strictly newer row wins, so a tie keeps the earlier row. resolved stays true
        // if any of the rows confirmed the path.
        const bool replace = dash != stored_dash ? dash : row.last_updated > slot.row->last_updated;
        slot.resolved = slot.resolved || resolved;
        if (replace) slot.row = &row;
    }
    std::vector<ProjectEntry> entries;
    entries.reserve(by_path.size());
    // by_path is ordered, so entries come out sorted by path. The stored pointers refer into
    // `rows`, which outlives this loop.
    for (auto& [path, slot] : by_path) entries.push_back({slot.row->key, slot.row->name, path, slot.resolved});
    return entries;
}

Result<std::vector<ProjectEntry>> project_list() {
    auto db = open();
    if (!db) return toolport::unexpected(std::move(db.error()));
    auto stmt = db->prepare(sql::session_projects);
    if (!stmt) return toolport::unexpected(std::move(stmt.error()));
    std::vector<SessionRow> rows;
    auto scanned = stmt->each_row([&](const sqlite::Statement& row) {
        auto key = row.text(0);
        auto name = row.text(1);
        auto time = row.real(2);
        // A row whose key, name or time fails to read is skipped, not reported.
        if (key && name && time) rows.push_back({std::move(*key), std::move(*name), *time});
    });
    if (!scanned) return toolport::unexpected(std::move(scanned.error()));
    return merge_projects(rows);
}

Result<std::string> resolve_project_key(std::string_view name) {
    // Anything starting with '-' or '/' is taken as a key already and returned without consulting
    // the list.
    if (name.starts_with('-') || name.starts_with('/')) return std::string(name);
    auto list = project_list();
    if (!list) return toolport::unexpected(std::move(list.error()));
    std::vector<std::string> keys;
    // A name matches an entry's last path component or its session name, ignoring ASCII case.
    // Duplicate keys collapse, so exactly one distinct key must remain.
    for (const auto& entry : *list)
        if (fleet::equals_ignore_ascii_case(fleet::last_component(entry.path), name) ||
            fleet::equals_ignore_ascii_case(entry.name, name))
            keys.push_back(entry.key);
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.size() == 1) return keys.front();
    if (keys.size() > 1) {
        return toolport::unexpected("ambiguous project '" + std::string(name) + "': keys " + fleet::join(keys, ", "));
    }
    // Names with a slash, a backslash or a leading dot are never looked up as brief directories,
    // which keeps the lookup to a single component under projects.
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.starts_with('.'))
        return toolport::unexpected(no_project(name));
    // The brief is looked up under the home directory's .wendle, never under
    // WENDLE_HOME: a fleet home moved elsewhere still finds the keys briefed here.
    const auto home = fleet::home_dir();
    if (!home) return toolport::unexpected(no_project(name));
    // The key comes from that project's overview.md under the home directory, when the brief has a
    // **Key:** line.
    if (auto key = brief_key(*home / ".wendle" / "projects" / std::string(name) / "overview.md")) return *key;
    return toolport::unexpected(no_project(name));
}

Result<std::string> project_root(std::string_view name) {
    auto list = project_list();
    if (!list) return toolport::unexpected(std::move(list.error()));
    const std::string trimmed = toolport::trim(name);
    for (const auto& entry : *list) {
        // An exact key match decides at once, returning the path or an error with no fallback to
        // name matching.
        if (entry.key != trimmed) continue;
        if (entry.resolved) return entry.path;
        return toolport::unexpected("project '" + trimmed + "' has no resolvable path on this node");
    }
    std::vector<std::string> paths;
    // Otherwise the last path component is compared, ignoring case, among resolved entries only.
    // Distinct paths, not keys, decide ambiguity.
    for (const auto& entry : *list)
        if (entry.resolved && fleet::equals_ignore_ascii_case(fleet::last_component(entry.path), trimmed))
            paths.push_back(entry.path);
    std::ranges::sort(paths);
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    if (paths.empty())
        return toolport::unexpected("no project named '" + trimmed + "' with a resolvable path — see project_list");
    if (paths.size() > 1) return toolport::unexpected("ambiguous project '" + trimmed + "': " + fleet::join(paths, ", "));
    return paths.front();
}

namespace {

toolport::ToolOutput project_list_call(const json&) {
    auto list = project_list();
    if (!list) return toolport::ToolOutput::failure(std::move(list.error()));
    json out = json::array();
    for (const auto& entry : *list)
        out.push_back({{"key", entry.key}, {"name", entry.name}, {"path", entry.path}, {"resolved", entry.resolved}});
    return toolport::ToolOutput::success(toolport::dump(out));
}

}  // namespace

toolport::Tool tool_project_list() {
    return toolport::Tool(
        "project_list",
        "List the fleet's known projects: [{key, name, path}]. `key` is the join key everywhere. Ephemeral session "
        "cwds (temp dirs, scratchpads, worktree scratch) are filtered out and paths are resolved against this "
        "machine's filesystem.",
        toolport::schema({}), toolport::inline_handler(toolport::Work::database, project_list_call));
}

}  // namespace ledger
