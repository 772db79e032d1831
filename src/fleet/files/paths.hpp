// Where the fleet lives and how paths and times are written.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

namespace fleet {

namespace fs = std::filesystem;
using toolport::json;
using toolport::Result;

// HOME if set (even empty), else the account database's home, else none.
std::optional<fs::path> home_dir();
// WENDLE_HOME when set and non-empty, else home/.wendle when that is a
// directory; none when neither.
std::optional<fs::path> found_fleet_home();
// The found fleet home, else home/.wendle (where it would be made).
fs::path fleet_home();
// The server's own token file: config/toolport.env under the fleet home.
fs::path token_file();
// The work ledger: WENDLE_LEDGER, else WENDLE_HOME/ledger.db, else
// ~/.wendle/ledger.db when ~/.wendle is a directory, else
// ~/.claude/velmora-cache/history.db.
std::string ledger_path();
// The fs tools' allowlist: WENDLE_FS_ALLOW, else config/fs-allow.json under the fleet home.
fs::path fs_allowlist_path();
// The fs tools' audit log: WENDLE_FS_AUDIT_LOG, else var/fs-audit.log under the fleet home.
fs::path fs_audit_log_path();
// The server's task store: VELMORA_TASKS_DB, else var/tasks.db under the fleet home.
fs::path tasks_db_path();
// home/.local/bin/<name> when that is an executable regular file (links
// followed), else
// the bare name, found on PATH when started. Looked up afresh on each call.
std::string local_bin(std::string_view name);
std::string expand_tilde(std::string_view text);
// A JSON array of path strings, trimmed, blanks skipped.
Result<std::vector<std::string>> path_strings(const json& value, std::string_view key);
// The longest path the system resolves, in bytes: PATH_MAX with its NUL.
inline constexpr std::size_t longest_path = PATH_MAX - 1;
// Empty when the path is short enough to resolve; else why not, without
// quoting the path (it may be megabytes long).
std::string too_long(std::string_view path);
// Canonical as far as the path exists, lexical beyond. Never fails; a path
// longer than longest_path is returned as it is, since nothing that long
// can be opened, and walking it would cost the square of its length.
fs::path resolve_canonical(const fs::path& path);
// True when some root equals the path or is its ancestor, by whole components.
bool covers(const std::vector<fs::path>& roots, const fs::path& path);
// YYYY-MM-DDTHH:MM:SS.mmmZ, UTC, proleptic Gregorian.
std::string format_rfc3339(std::int64_t seconds, std::uint32_t millis);

struct Now {
    std::string rfc3339;  // format_rfc3339 of the wall clock
    double seconds;       // real Unix seconds; 0 for a clock before 1970
};
Now now();

}  // namespace fleet
