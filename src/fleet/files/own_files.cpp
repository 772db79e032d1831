#include "fleet/files/own_files.hpp"

#include <algorithm>

#include "fleet/files/judged_open.hpp"
#include "fleet/files/paths.hpp"

namespace fleet {

namespace {

// The server's own files where the environment puts them, absolute but not resolved.
std::vector<OwnFile> own_places() {
    const stdfs::path home = fleet_home();
    const std::string ledger = ledger_path();
    std::vector<OwnFile> own = {
        {home / "config", "the fleet home's config folder"},
        {home / "var", "the fleet home's var folder"},
        {fs_allowlist_path(), "the fs allowlist"},
        {fs_audit_log_path(), "the fs audit log"},
    };
    const std::string tasks = tasks_db_path().string();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        own.push_back({ledger + suffix, "the work ledger"});
        own.push_back({tasks + suffix, "the task store"});
    }
    for (auto& entry : own) {
        std::error_code ec;
        entry.path = stdfs::absolute(entry.path, ec);
    }
    return own;
}

// What `meta` and `resolved` are among the own file at `place`, whose status
// (following links) is `known`; `folder` gives a folder's canonical path.
template <class Folder>
bool is_own(const struct stat& known, const stdfs::path& resolved, const struct stat& meta, Folder folder) {
    if (!S_ISDIR(known.st_mode)) return same_object(known, meta);
    // What lies in a folder of them; the folder itself may be listed.
    return !S_ISDIR(meta.st_mode) && covers({folder()}, resolved);
}

}  // namespace

std::vector<OwnFile> own_files() {
    auto own = own_places();
    for (auto& entry : own) entry.path = resolve_canonical(entry.path);
    return own;
}

std::optional<std::string> own_file_at(const stdfs::path& resolved, const struct stat& meta,
                                       const std::vector<OwnFile>& own) {
    for (const auto& entry : own) {
        struct stat known {};
        if (::stat(entry.path.c_str(), &known) != 0) continue;
        if (is_own(known, resolved, meta, [&] { return entry.path; })) return entry.what;
    }
    return std::nullopt;
}

std::optional<std::string> own_file_found(const stdfs::path& resolved, const struct stat& meta) {
    for (auto& entry : own_places()) {
        // The system and resolve_canonical read a ".." after a missing folder
        // differently: such a place is resolved as own_files does.
        const bool climbs = std::ranges::any_of(entry.path, [](const stdfs::path& part) { return part == ".."; });
        if (climbs) entry.path = resolve_canonical(entry.path);
        struct stat known {};
        if (::stat(entry.path.c_str(), &known) != 0) continue;
        const auto folder = [&] {
            auto canonical = climbs ? std::nullopt : canonical_folder(entry.path, known);
            return canonical ? *canonical : resolve_canonical(entry.path);
        };
        if (is_own(known, resolved, meta, folder)) return entry.what;
    }
    return std::nullopt;
}

}  // namespace fleet
