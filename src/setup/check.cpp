/*
 * Runs the setup checks for what the server needs: bearer token and token file, listen address,
 * fleet home, ledger and vault index schemas, vault folder, file allowlist, audit log and helper
 * programs. Each check looks at one item and returns a Finding with a verdict of ok, warn or fix,
 * plus a note on what fails and how to mend it. check_all runs them in a fixed order, and render
 * turns the list into text ending with a count of fix verdicts. find_program and missing_schema
 * are the shared probes behind the program and schema checks.
 */
#include "setup/check.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "access/tokens.hpp"
#include "agents/agent_companion.hpp"
#include "config.hpp"
#include "fleet/files/paths.hpp"
#include "fleet/platform/platform.hpp"
#include "fleet/process/program.hpp"
#include "fleet/text/join.hpp"
#include "fs/audit.hpp"
#include "fs/policy.hpp"
#include "gui/kinemat.hpp"
#include "knowledge/vault.hpp"
#include "ledger/store.hpp"
#include "sqlite/sqlite.hpp"
#include "trade/wendle_trade.hpp"

namespace setup {

namespace stdfs = std::filesystem;

namespace {

// Shorthands for a Finding with the verdict their name gives.
Finding ok(std::string item, std::string where, std::string note) {
    return {std::move(item), std::move(where), Verdict::ok, std::move(note)};
}
Finding warn(std::string item, std::string where, std::string note) {
    return {std::move(item), std::move(where), Verdict::warn, std::move(note)};
}
Finding fix(std::string item, std::string where, std::string note) {
    return {std::move(item), std::move(where), Verdict::fix, std::move(note)};
}

std::string env_or(const char* name, std::string fallback) {
    // A variable set to the empty string yields the empty string, not the fallback.
    const char* value = std::getenv(name);
    return value ? std::string(value) : fallback;
}

bool is_dir(const stdfs::path& path) {
    // The error_code overload makes an unreadable path count as absent instead of throwing.
    std::error_code ec;
    return stdfs::is_directory(path, ec);
}

bool is_file(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_regular_file(path, ec);
}

// The token file's entries as the server would read them, or why it cannot.
toolport::Result<std::vector<tokens::TokenEntry>> token_entries() {
    // Reads the token file against the catalogue of tools offered under the environment's
    // switches, with the bearer's SHA-256 hex when the variable is set.
    const char* bearer = std::getenv("VELMORA_MCP_BEARER");
    return tokens::read_tokens(tokens::tokens_path(), offered_tools(build_catalogue(switches_from_env())),
                               bearer ? tokens::sha256_hex(bearer) : "", queue_seconds());
}

Finding check_token() {
    const char* token = std::getenv("VELMORA_MCP_BEARER");
    const std::string fleet_env = fleet::token_file().string();
    // An unset variable is fine only when the token file reads and holds at least one entry;
    // otherwise bearer_acceptable decides.
    if (auto entries = token_entries(); !token && entries && !entries->empty()) {
        return ok("bearer token", "VELMORA_MCP_BEARER", "unset: only the token file's tokens are accepted");
    }
    if (auto acceptable = bearer_acceptable(token); !acceptable)
        return fix("bearer token", "VELMORA_MCP_BEARER",
                   "the variable " + acceptable.error() +
                       ": the server will refuse to start (exit 78). `make run` keeps one in " + fleet_env +
                       "; or export a long random value (openssl rand -hex 32)");
    const std::size_t length = std::string_view(token).size();
    // Acceptance comes first; length only grades an accepted token, warning below
    // weak_token_length.
    if (length < weak_token_length)
        return warn("bearer token", "VELMORA_MCP_BEARER",
                    std::to_string(length) + " characters: accepted, but short enough to guess; use 32 or more");
    return ok("bearer token", "VELMORA_MCP_BEARER", std::to_string(length) + " characters");
}

Finding check_address() {
    const std::string text = env_or("VELMORA_MCP_ADDR", std::string(default_addr));
    auto address = parse_addr(text);
    if (!address)
        return fix("listen address", text, "does not parse (" + address.error() + "): use an IP literal and a port, e.g. " +
                                               std::string(default_addr));
    // Probes by really binding a socket of the address's family, and SO_REUSEADDR keeps a port
    // left in TIME_WAIT from reading as taken.
    const fleet::UniqueFd socket = fleet::cloexec_socket(address->protocol().family(), SOCK_STREAM);
    const int fd = socket.get();
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A failed socket (negative fd) also counts as not free, and the short-circuit then skips
    // bind.
    const bool free = fd >= 0 && ::bind(fd, address->data(), address->size()) == 0;
    // Saved at once, before building the message can change errno; after a failed socket it holds
    // that failure's cause.
    const int bind_errno = errno;
    if (!free)
        return warn("listen address", text,
                    std::string("cannot bind now (") + std::strerror(bind_errno) +
                        "): a server may already be running there; set VELMORA_MCP_ADDR to another port");
    return ok("listen address", text, "free to listen on");
}

Finding check_fleet_home() {
    const stdfs::path home = fleet::fleet_home();
    if (!is_dir(home))
        return fix("fleet home", home.string(),
                   "missing: `make run` seeds a demo one; for your own, create it or set WENDLE_HOME");
    return ok("fleet home", home.string(), "directory");
}

Finding check_node(const std::string& node) {
    // Always ok: it reports the name it was given, which check_all receives from its caller.
    return ok("node name", node, "from WENDLE_NODE, config/node, else hostname");
}

const std::vector<SchemaNeed>& ledger_needs() {
    // Each table the ledger must hold, with the columns each one needs, built once on first use.
    static const std::vector<SchemaNeed> needs{
        {"project_goals",
         {"id", "project_key", "text", "done", "status", "sort", "created_at", "updated_at", "acceptance_criteria",
          "origin_host", "target_host", "claimed_by_node", "claimed_at", "claimed_session", "assessment_note",
          "shipped_by", "shipped_at", "last_assessed_at", "blocker"}},
        {"project_todos",
         {"id", "project_key", "text", "status", "source", "sort", "created_at", "origin_host", "updated_at",
          "completed_at", "claimed_by_node", "claimed_at", "shipped_by"}},
        {"sessions", {"project_key", "project_name", "last_updated_at"}},
        {"federation_identity", {"k", "v"}},
    };
    return needs;
}

Finding check_ledger() {
    const std::string path = fleet::ledger_path();
    if (!is_file(path))
        return fix("ledger", path,
                   "missing: the work_* tools and project_list fail until it exists; create it with `wendle ledger "
                   "init` (the stand-in in standins/ does this) or set WENDLE_LEDGER to the companion's ledger");
    // Missing tables and columns are listed together in need order, for example "lacks
    // project_goals.blocker, sessions".
    auto missing = missing_schema(path, ledger_needs());
    if (!missing) return fix("ledger", path, "cannot be read: " + missing.error());
    if (!missing->empty())
        return fix("ledger", path, "lacks " + fleet::join(*missing, ", ") + ": run `wendle ledger init` to create the tables");
    return ok("ledger", path, "tables present");
}

Finding check_vault() {
    const stdfs::path root = knowledge::vault_root();
    // A missing vault folder only warns, whereas a missing index below is a fix.
    if (!is_dir(root))
        return warn("vault", root.string(),
                    "missing: vault_read answers not-found; create it or set WENDLE_VAULT to your notes folder");
    return ok("vault", root.string(), "directory");
}

Finding check_vault_index() {
    const stdfs::path index = knowledge::vault_index_path();
    if (!is_file(index))
        return fix("vault index", index.string(),
                   "missing: vault_search fails until it is built; run `wendle vault index` (always under HOME, "
                   "not the fleet home)");
    static const std::vector<SchemaNeed> needs{{"vault_notes", {"path", "title", "folder"}}, {"vault_fts", {"path"}}};
    auto missing = missing_schema(index, needs);
    if (!missing) return fix("vault index", index.string(), "cannot be read: " + missing.error());
    if (!missing->empty())
        return fix("vault index", index.string(), "lacks " + fleet::join(*missing, ", ") + ": rebuild it with `wendle vault index`");
    return ok("vault index", index.string(), "tables present");
}

Finding check_allowlist() {
    const stdfs::path path = fleet::fs_allowlist_path();
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened warns, while one that opens but does not parse is a fix.
    if (!in)
        return warn("allowlist", path.string(),
                    "missing: fs_read and fs_list refuse every path (no_allowlist); write {\"allow\": [\"/a/folder\"]} "
                    "there or set WENDLE_FS_ALLOW");
    std::stringstream text;
    text << in.rdbuf();
    auto entries = fsaccess::parse_allowlist(text.str());
    if (!entries) return fix("allowlist", path.string(), "unusable, nothing is served: " + entries.error());
    const auto policy = fsaccess::normalise(*entries);
    if (policy.allow.empty())
        return warn("allowlist", path.string(),
                    "declares no existing folder: fs_read and fs_list refuse every path; add folders to \"allow\"");
    // normalise keeps only existing allow folders, so the size difference counts the dropped
    // entries. For example, 3 entries of which 1 is gone give "2 folder(s) served" and a warning
    // about 1.
    const std::size_t dropped = entries->allow.size() - policy.allow.size();
    const std::string served = std::to_string(policy.allow.size()) + " folder(s) served, " +
                               std::to_string(policy.deny.size()) + " denied";
    if (dropped > 0)
        return warn("allowlist", path.string(),
                    served + "; " + std::to_string(dropped) + " allow entry(ies) do not exist and are ignored");
    return ok("allowlist", path.string(), served);
}

Finding check_audit_log() {
    const stdfs::path path = fleet::fs_audit_log_path();
    std::error_code ec;
    const auto status = stdfs::status(path, ec);
    // Anything other than a regular file at the path is a fix; a missing path is not.
    if (stdfs::exists(status) && !stdfs::is_regular_file(status))
        return fix("audit log", path.string(),
                   "is not a regular file: every fs_read/fs_list fails with audit_unavailable; remove it");
    // The loop below climbs to the nearest existing ancestor, the directory the log or its missing
    // parents would be created in. For example, /a/b/audit.log with only /a present tests /a. It
    // stops at the root or an empty path.
    stdfs::path dir = path.parent_path();
    while (!dir.empty() && !stdfs::exists(dir, ec) && dir != dir.parent_path()) dir = dir.parent_path();
    // An empty path, left by a relative name with no directory, means the current directory.
    if (::access(dir.empty() ? "." : dir.c_str(), W_OK) != 0)
        return fix("audit log", path.string(),
                   dir.string() + " is not writable: every fs_read/fs_list fails with audit_unavailable");
    return ok("audit log", path.string(), stdfs::exists(status) ? "appended to" : "created on the first fs call");
}

Finding check_program(std::string item, const std::string& program, std::string_view needed_by) {
    // The finding shows the program name as given, and the note shows the resolved path.
    const stdfs::path found = find_program(program);
    if (found.empty())
        return fix(std::move(item), program,
                   "not found or not executable: " + std::string(needed_by) +
                       " fail with \"not runnable\"/\"No such file\"; install it, or use the stand-in from standins/ "
                       "(make run links them into the demo home's .local/bin)");
    return ok(std::move(item), program, "runs " + found.string());
}

}  // namespace

stdfs::path find_program(const std::string& program) {
    auto runnable = [](const stdfs::path& path) { return is_file(path) && ::access(path.c_str(), X_OK) == 0; };
    // An empty name is never found.
    if (program.empty()) return {};
    // A name with a slash is tested as it stands, without searching PATH.
    if (program.find('/') != std::string::npos) return runnable(program) ? stdfs::path(program) : stdfs::path();
    // PATH is split on ':' and searched in order, and the first runnable candidate wins; an unset
    // PATH falls back to /usr/bin:/bin.
    std::stringstream dirs(env_or("PATH", "/usr/bin:/bin"));
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry, as in "::" or a leading ':', means the current directory; getline yields
        // no entry after a trailing ':'.
        const stdfs::path candidate = stdfs::path(dir.empty() ? "." : dir) / program;
        if (runnable(candidate)) return candidate;
    }
    return {};
}

toolport::Result<std::vector<std::string>> missing_schema(const stdfs::path& file,
                                                          const std::vector<SchemaNeed>& needs) {
    std::vector<std::string> missing;
    // Opened read-only, so checking never changes the file.
    auto db = sqlite::Connection::open(file.string(), sqlite::read_only);
    if (!db) return toolport::unexpected(std::move(db.error()));
    for (const auto& need : needs) {
        auto stmt = db->prepare("SELECT name FROM pragma_table_info(?1)");
        if (!stmt || !stmt->bind_text(1, need.table)) return toolport::unexpected(db->error_message());
        std::set<std::string> columns;
        auto rows = stmt->each_row([&](const sqlite::Statement& row) { columns.insert(row.column_text(0)); });
        if (!rows) return toolport::unexpected(std::move(rows.error()));
        // No columns means the table is missing, so it is reported by its name alone rather than
        // column by column.
        if (columns.empty()) {
            missing.emplace_back(need.table);
            continue;
        }
        // Each missing column is reported as "table.column".
        for (auto column : need.columns)
            if (!columns.contains(std::string(column))) missing.push_back(std::string(need.table) + "." + std::string(column));
    }
    return missing;
}

namespace {

Finding check_tokens() {
    const std::string path = tokens::tokens_path().string();
    auto entries = token_entries();
    // A token file that cannot be used is a fix; an empty list of entries is ok.
    if (!entries) return fix("token file", path, "unusable, the server will refuse to start (exit 78): " + entries.error());
    if (entries->empty()) {
        return ok("token file", path, "none: one token (VELMORA_MCP_BEARER) for every agent; see docs/configuration.md "
                                      "for a key per agent");
    }
    std::vector<std::string> labels;
    // The note lists each entry's principal label, for example "2 token(s): ci, laptop".
    for (const auto& entry : *entries) labels.push_back(entry.principal->label);
    return ok("token file", path, std::to_string(labels.size()) + " token(s): " + fleet::join(labels, ", "));
}

}  // namespace

std::vector<Finding> check_all(const std::string& node) {
    // The elements of a braced list are evaluated in order, so the checks run and report in this
    // order.
    return {
        check_token(),
        check_tokens(),
        check_address(),
        check_fleet_home(),
        check_node(node),
        check_ledger(),
        check_vault(),
        check_vault_index(),
        check_allowlist(),
        check_audit_log(),
        check_program("companion", fleet::locate(fleet::companion), "most tools outside the ledger and files"),
        check_program("companion (agent tools)", fleet::locate(agents::agent_companion), "agent_roster and agent_send"),
        check_program("GUI program", fleet::locate(gui::kinemat), "the kinemat_* tools"),
        check_program("trade program", fleet::locate(trade::wendle_trade), "the trade_* tools"),
        check_program("git", "git", "work_report with commits"),
    };
}

std::string render(const std::vector<Finding>& findings) {
    std::string text;
    int problems = 0;
    for (const auto& finding : findings) {
        // Marks are four characters wide so the items line up, and only fix counts as a problem.
        const char* mark = finding.verdict == Verdict::ok ? "ok  " : finding.verdict == Verdict::warn ? "warn" : "FIX ";
        if (finding.verdict == Verdict::fix) ++problems;
        text += std::string(mark) + "  " + finding.item + ": " + finding.where + "\n      " + finding.note + "\n";
    }
    // For example, two fix findings and any number of warnings end with "2 item(s) marked FIX make
    // tools fail".
    text += problems == 0 ? "Everything the server needs is in place.\n"
                          : std::to_string(problems) + " item(s) marked FIX make tools fail; see docs/configuration.md.\n";
    return text;
}

}  // namespace setup
