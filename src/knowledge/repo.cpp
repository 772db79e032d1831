#include "knowledge/repo.hpp"

#include <toolport/params.hpp>

#include <algorithm>
#include <array>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fleet/files/paths.hpp"
#include "fleet/files/secret.hpp"
#include "fleet/text/utf8.hpp"
#include "knowledge/confine.hpp"
#include "ledger/projects.hpp"

namespace knowledge {

namespace asio = boost::asio;
using toolport::json;
using toolport::ToolOutput;

bool skipped_dir(std::string_view name) {
    static constexpr std::array<std::string_view, 15> noise{
        ".git",  "dist",   "Pods",   "build",  ".next",       ".vite",       ".venv",       "target",
        ".astro", ".cache", ".build", "vendor", "DerivedData", "__pycache__", "node_modules"};
    return name.starts_with('.') || std::find(noise.begin(), noise.end(), name) != noise.end();
}

namespace {

struct Entry {
    std::string name;
    unsigned char type;
};

// An open directory stream; its descriptor also serves the lookups of its entries.
struct Dir {
    DIR* stream = nullptr;
    explicit Dir(int fd) : stream(::fdopendir(fd)) {
        if (stream == nullptr) ::close(fd);
    }
    ~Dir() {
        if (stream != nullptr) ::closedir(stream);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    int fd() const { return ::dirfd(stream); }
};

// The entries of the directory, "." and ".." left out. An error part way
// through keeps what was read.
std::vector<Entry> list_dir(DIR* stream) {
    std::vector<Entry> entries;
    while (const dirent* ent = ::readdir(stream)) {
        const std::string_view name = ent->d_name;
        if (name != "." && name != "..") entries.push_back({std::string(name), ent->d_type});
    }
    return entries;
}

// What a walk appends to, up to its limit, and the fleet home it never shows.
struct Walk {
    std::vector<std::string>& entries;
    std::size_t limit;
    std::optional<struct stat> fleet_home;
};

enum class Kind { other, directory, fleet_home };

// Whether the entry is a directory, following symbolic links, and whether
// that directory is the fleet home (by identity, so a link to it counts).
Kind kind_of(int dirfd, const Entry& entry, const Walk& walk) {
    if (entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN) return Kind::other;
    if (entry.type == DT_DIR && !walk.fleet_home) return Kind::directory;
    struct stat st {};
    if (::fstatat(dirfd, entry.name.c_str(), &st, 0) != 0) return entry.type == DT_DIR ? Kind::directory : Kind::other;
    if (!S_ISDIR(st.st_mode)) return Kind::other;
    return walk.fleet_home && fleet::same_object(st, *walk.fleet_home) ? Kind::fleet_home : Kind::directory;
}

// Walks the directory open as `fd` (owned here); `prefix` is its text
// relative to the root, empty or ending with "/". Callers check the depth and
// the limit first, so no directory is opened once the list is full.
void walk_fd(int fd, const std::string& prefix, std::int64_t depth, Walk& walk) {
    const Dir dir(fd);
    if (dir.stream == nullptr) return;
    auto listing = list_dir(dir.stream);
    std::sort(listing.begin(), listing.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    auto& entries = walk.entries;
    for (const Entry& entry : listing) {
        if (entries.size() >= walk.limit) return;
        const Kind kind = kind_of(dir.fd(), entry, walk);
        // The fleet home holds the server's token and the fleet's private
        // files: when it lies inside a repository it is left out whole.
        if (kind == Kind::fleet_home) continue;
        const bool is_dir = kind == Kind::directory;
        if (is_dir && skipped_dir(entry.name)) continue;
        std::string text = prefix + fleet::utf8_lossy(entry.name);
        if (!is_dir) {
            entries.push_back(std::move(text));
            continue;
        }
        text += '/';
        entries.push_back(text);
        if (depth <= 1 || entries.size() >= walk.limit) continue;
        const int child = ::openat(dir.fd(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child >= 0) walk_fd(child, text, depth - 1, walk);
    }
}

}  // namespace

void walk_tree(const std::filesystem::path& root, const std::filesystem::path& dir, std::int64_t depth,
               std::vector<std::string>& entries, std::size_t limit) {
    if (depth <= 0 || entries.size() >= limit) return;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    std::string prefix;
    const auto relative = dir.lexically_relative(root);
    if (relative.empty() || relative.begin()->native() == "..") {
        prefix = fleet::utf8_lossy(dir.native());  // not under the root: the full path
    } else if (relative != ".") {
        prefix = fleet::utf8_lossy(relative.native());
    }
    if (!prefix.empty() && !prefix.ends_with('/')) prefix += '/';
    Walk walk{entries, limit, std::nullopt};
    if (struct stat home {}; ::stat(fleet::fleet_home().c_str(), &home) == 0) walk.fleet_home = home;
    walk_fd(fd, prefix, depth, walk);
}

std::string tree_text(const std::string& root, std::int64_t depth, std::int64_t max_entries) {
    const auto limit = static_cast<std::size_t>(max_entries);
    std::vector<std::string> entries;
    walk_tree(root, root, depth, entries, limit);
    std::string text = fleet::utf8_lossy(root) + " (" + std::to_string(entries.size()) + " entries)\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += '\n';
        text += entries[i];
    }
    if (entries.size() >= limit) text += "\n… truncated — raise max_entries or narrow depth";
    return text;
}

namespace {

// The last named component of a relative path ("a/b/" and "a/b/." give "b").
std::string_view last_name(std::string_view path) {
    std::string_view name;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") name = piece;
        start = end + 1;
    }
    return name.empty() ? path : name;
}

}  // namespace

toolport::Result<fleet::Located> repo_file_path(const std::filesystem::path& root, std::string_view path) {
    const std::string trimmed = toolport::trim(path);
    const auto escapes = [&] { return toolport::unexpected("path '" + trimmed + "' escapes the project"); };
    const auto secret = [&] { return toolport::unexpected(secret_refusal(trimmed)); };
    if (trimmed.empty() || climbs_out(trimmed)) return escapes();
    if (fleet::is_secret_file(last_name(trimmed)) || fleet::in_secret_folder(trimmed)) return secret();
    auto found = find_below(root, trimmed);
    if (!found) return toolport::unexpected(missed_refusal(found.error(), trimmed, "project", "no file at"));
    // A link inside the repository must not serve a secret under another
    // name, and the fleet home may lie inside the repository (a demo's does).
    if (auto refused = never_served(found->root, found->located, trimmed)) return toolport::unexpected(std::move(*refused));
    if (!S_ISREG(found->located.meta.st_mode)) return toolport::unexpected("'" + trimmed + "' is not a file");
    return std::move(found->located);
}

std::string files_text(const std::filesystem::path& root, const std::vector<std::string>& paths) {
    std::string text;
    std::size_t total = 0;
    for (const std::string& path : paths) {
        const std::string header = "==== " + path;
        auto resolved = repo_file_path(root, path);
        if (!resolved) {
            text += header + " ====\n[error: " + resolved.error() + "]\n";
            continue;
        }
        const auto file = fleet::read_located(*resolved, file_cap);
        if (!file) {
            text += header + " ====\n[error: " + file.error() + "]\n";
        } else if (file->over_cap) {
            text += header + " ====\n[skipped: " + std::to_string(file->size) + " bytes exceeds the " +
                    std::to_string(file_cap / 1024) + "KB per-file cap]\n";
        } else if (!toolport::valid_utf8(file->bytes)) {
            text += header + " ====\n[skipped: binary]\n";
        } else {
            // Every text file counts, also one skipped here, so once the cap
            // is passed every later text file of the batch is skipped too.
            total += file->size;
            if (total <= batch_cap) {
                text += header + " (" + std::to_string(file->size) + " bytes) ====\n" + file->bytes + "\n";
            } else {
                text += header + " ====\n[skipped: batch " + std::to_string(batch_cap / 1024) + "KB cap reached]\n";
            }
        }
    }
    return text;
}

namespace {

namespace arg = toolport::arg;

// The project's root, unless it is "/", the home directory or a folder above
// it: a session once started there names it, and the home holds the keys
// and credentials that no repository tool may list or read.
toolport::Result<std::string> served_root(const std::string& project) {
    namespace fs = std::filesystem;
    auto root = ledger::project_root(project);
    if (!root) return root;
    std::error_code ec;
    const fs::path canonical = fs::canonical(*root, ec);
    if (ec) return root;  // reading it reports what is wrong
    const auto home = fleet::home_dir();
    const fs::path canonical_home = home ? fs::canonical(*home, ec) : fs::path();
    const bool above_home = home && !ec && lies_under(canonical_home, canonical);
    if (canonical != canonical.root_path() && !above_home) return root;
    return toolport::unexpected("the project's root '" + *root +
                                "' is the home directory or a folder above it; project_tree and project_files "
                                "serve nothing from there (fs_read serves folders the operator approved)");
}

const toolport::Params tree_params{
    arg::text("project").needed(),
    arg::integer("depth").range(1, max_tree_depth).clamped().or_else(default_tree_depth),
    arg::integer("max_entries").range(min_tree_entries, max_tree_entries).clamped().or_else(default_tree_entries),
};

const toolport::Params files_params{
    arg::text("project").needed("project and 1..=20 paths are required"),
    arg::list("paths", toolport::Type::string)
        .needed("project and 1..=20 paths are required")
        .count(1, static_cast<std::int64_t>(max_batch_paths)),
};

}  // namespace

TreeLimits tree_limits(const json& args) {
    const toolport::Arguments in(tree_params, args);
    return {*in.integer("depth"), *in.integer("max_entries")};
}

std::vector<std::string> batch_paths(const json& args) {
    return toolport::Arguments(files_params, args).strings("paths");
}

toolport::Tool tool_project_tree() {
    return toolport::Tool(
        "project_tree",
        "List a project's repo files (relative paths, dirs with trailing '/'). `project` is a name or key from "
        "project_list. Skips .git/node_modules/target-style noise. Use the listing to pick paths for "
        "project_files. `depth` defaults to 4, `max_entries` to 500.",
        toolport::schema(tree_params),
        toolport::inline_handler(toolport::Work::files, [](const json& args) -> ToolOutput {
            const auto project = toolport::Arguments(tree_params, args).required_text("project");
            if (!project) return project.error();
            const auto limits = tree_limits(args);
            const auto root = served_root(*project);
            if (!root) return ToolOutput::failure(root.error());
            return ToolOutput::success(tree_text(*root, limits.depth, limits.max_entries));
        }));
}

toolport::Tool tool_project_files() {
    return toolport::Tool(
        "project_files",
        "Read up to 20 files from a project's repo in ONE batch. `project` is a name or key from project_list; "
        "`paths` are repo-relative (as printed by project_tree — e.g. README.md). Returns each file under a "
        "'==== path ====' header; unreadable paths report their error inline without failing the batch.",
        toolport::schema(files_params),
        toolport::inline_handler(toolport::Work::files, [](const json& args) -> ToolOutput {
            const toolport::Arguments in(files_params, args);
            const auto project = in.text("project");
            const auto paths = in.strings("paths");
            if (!in.trimmed("project") || paths.empty() || paths.size() > max_batch_paths) return in.missing("project");
            const auto root = served_root(*project);
            if (!root) return ToolOutput::failure(root.error());
            return ToolOutput::success(files_text(*root, paths));
        }));
}

}  // namespace knowledge
