/*
 * Builds and updates the vault's full-text index in SQLite. vault_note turns a note's path and
 * text into a key, folder, title and body, and put_vault_note writes that entry into vault_notes
 * and its matching FTS5 row. build_vault_index walks a vault folder and rewrites every entry
 * inside one transaction. The schema string here is what create_vault_index runs and what the
 * search side reads. The FTS5 row shares its rowid with the note row, and put_vault_note keeps the
 * two in step.
 */
#include "knowledge/vault_index.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "fleet/files/paths.hpp"
#include "fleet/text/utf8.hpp"

namespace knowledge {

// path is stored in the FTS5 table but UNINDEXED, so only title and body are matched. prefix='1 2
// 3' adds prefix indexes for one to three characters, which quoted prefix queries can use. Column
// order matters, because the search's snippet reads column 2, body.
const std::string& vault_index_schema_sql() {
    static const std::string sql = R"sql(
CREATE TABLE IF NOT EXISTS vault_notes (
  path TEXT PRIMARY KEY,
  title TEXT,
  folder TEXT
);
CREATE VIRTUAL TABLE IF NOT EXISTS vault_fts USING fts5(path UNINDEXED, title, body, prefix='1 2 3');
)sql";
    return sql;
}

toolport::Result<void> create_vault_index(sqlite::Connection& db) { return db.exec(vault_index_schema_sql()); }

VaultNote vault_note(std::string_view path, std::string_view text) {
    VaultNote note;
    note.path = std::string(path);
    note.body = fleet::utf8_lossy(text);
    const auto slash = path.rfind('/');
    // Example: "Wiki/Concepts/x.md" gives folder "Wiki/Concepts" and title "x" until a heading
    // replaces it. A path without a slash has folder "".
    note.folder = slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".md")) name.remove_suffix(3);
    note.title = std::string(name);

    // Headings are looked for in the stored body, line by line. A trailing carriage return is
    // dropped so CRLF files match too.
    std::istringstream lines(note.body);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An ATX heading of any level: one to six "#" and a space ("#tag" is not one).
        const auto hashes = line.find_first_not_of('#');
        // The npos test covers a line made only of hashes. Example: "## Setup " sets the title to
        // "Setup", while "#tag" and "####### x" do not count. The scan stops at the first heading
        // even when it is blank, which leaves the file-name title.
        if (hashes >= 1 && hashes <= 6 && hashes != std::string::npos && line[hashes] == ' ') {
            const std::string heading = toolport::trim(std::string_view(line).substr(hashes + 1));
            if (!heading.empty()) note.title = heading;
            break;
        }
    }
    return note;
}

toolport::Result<void> put_vault_note(sqlite::Connection& db, const VaultNote& note) {
    // The full-text row shares its rowid with the note row, so both are found
    // through the key without scanning the full-text table.
    struct Step {
        std::string_view sql;
        int parameters;  // ?1 to ?n are the path, title, folder and body
    };
    // Order matters. The full-text row is deleted while the old note row still supplies its rowid,
    // and the new full-text row is inserted after the note row it takes its rowid from. Each step
    // binds the first n of path, title, folder and body.
    static constexpr Step steps[] = {
        {"DELETE FROM vault_fts WHERE rowid = (SELECT rowid FROM vault_notes WHERE path = ?1)", 1},
        {"DELETE FROM vault_notes WHERE path = ?1", 1},
        {"INSERT INTO vault_notes (path, title, folder) VALUES (?1, ?2, ?3)", 3},
        {"INSERT INTO vault_fts (rowid, path, title, body) "
         "VALUES ((SELECT rowid FROM vault_notes WHERE path = ?1), ?1, ?2, ?4)",
         4},
    };
    const std::string* values[] = {&note.path, &note.title, &note.folder, &note.body};
    for (const Step& step : steps) {
        auto statement = db.prepare(step.sql);
        if (!statement) return toolport::unexpected(statement.error());
        for (int index = 1; index <= step.parameters; ++index) {
            if (auto bound = statement->bind_text(index, *values[index - 1]); !bound) return bound;
        }
        if (auto done = statement->run(); !done) return done;
    }
    return {};
}

toolport::Result<std::size_t> build_vault_index(const std::filesystem::path& vault, const std::string& index) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    // Folders denied by permission are skipped rather than ending the walk. Any other error ends
    // the build before the index is opened.
    fs::recursive_directory_iterator it(vault, fs::directory_options::skip_permission_denied, ec);
    if (ec) return toolport::unexpected("vault " + vault.string() + ": " + ec.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return toolport::unexpected("vault " + vault.string() + ": " + ec.message());
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (it->is_directory(ec)) {
            // Hidden folders are not descended into, though their own entry is passed over like
            // any folder.
            if (name.starts_with('.')) it.disable_recursion_pending();
            continue;
        }
        if (name.ends_with(".md") && it->is_regular_file(ec)) {
            // Stored paths are relative to the vault with '/' separators, the form vault_read
            // takes. Sorting fixes the insert order.
            paths.push_back(path.lexically_relative(vault).generic_string());
        }
    }
    std::sort(paths.begin(), paths.end());

    auto db = sqlite::Connection::open(index, sqlite::read_write | sqlite::create | sqlite::uri | sqlite::no_mutex);
    if (!db) return toolport::unexpected(db.error());
    db->busy_timeout(std::chrono::seconds(3));
    if (auto created = create_vault_index(*db); !created) return toolport::unexpected(created.error());
    // BEGIN IMMEDIATE takes the write lock before the old entries are cleared, so other
    // connections never see a half-filled index.
    if (auto begun = db->exec("BEGIN IMMEDIATE; DELETE FROM vault_notes; DELETE FROM vault_fts;"); !begun) {
        return toolport::unexpected(begun.error());
    }
    for (const std::string& relative : paths) {
        std::ifstream file(vault / relative, std::ios::binary);
        if (!file) continue;  // unreadable: left out of the index
        std::ostringstream text;
        text << file.rdbuf();
        if (auto put = put_vault_note(*db, vault_note(relative, text.str())); !put) {
            (void)db->exec("ROLLBACK");
            return toolport::unexpected(put.error());
        }
    }
    if (auto committed = db->exec("COMMIT"); !committed) return toolport::unexpected(committed.error());
    return paths.size();
}

}  // namespace knowledge
