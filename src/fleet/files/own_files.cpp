#include "fleet/files/own_files.hpp"

#include "fleet/files/judged_open.hpp"
#include "fleet/files/paths.hpp"

namespace fleet {

std::vector<OwnFile> own_files() {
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
        entry.path = resolve_canonical(stdfs::absolute(entry.path, ec));
    }
    return own;
}

std::optional<std::string> own_file_at(const stdfs::path& resolved, const struct stat& meta,
                                       const std::vector<OwnFile>& own) {
    for (const auto& entry : own) {
        struct stat known {};
        const bool exists = ::stat(entry.path.c_str(), &known) == 0;
        if (exists && !S_ISDIR(known.st_mode) && fleet::same_object(known, meta)) return entry.what;
        // What lies in a folder of them; the folder itself may be listed.
        const bool inside = S_ISDIR(known.st_mode) && !S_ISDIR(meta.st_mode) && covers({entry.path}, resolved);
        if (exists && inside) return entry.what;
    }
    return std::nullopt;
}

}  // namespace fleet
