/*
 * Serves the vault tools: a search splits the query into distinct runs of Unicode letters and
 * digits, turns each run into a quoted FTS5 prefix phrase and runs them against the SQLite index
 * at vault_index_path. A read resolves a vault-relative path below vault_root and returns the
 * note's bytes. Neither function keeps state between calls, and each search opens its own
 * connection. The two tool factories at the end parse arguments with the parameter lists above
 * them and turn a failed Result into a failure output.
 */
#include "knowledge/vault.hpp"

#include <toolport/params.hpp>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <sys/stat.h>

#include <toolport/utf8.hpp>

#include "fleet/files/judged_open.hpp"
#include "fleet/files/paths.hpp"
#include "fleet/files/secret.hpp"
#include "knowledge/confine.hpp"
#include "knowledge/unicode_alnum.hpp"
#include "sqlite/sqlite.hpp"

namespace knowledge {

namespace asio = boost::asio;
using toolport::ToolOutput;

namespace {

// Decodes one UTF-8 character at `i`, advancing it; malformed bytes come out
// as U+FFFD one at a time, which the caller treats as a separator.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // A zero length marks bytes that do not decode. Stepping one byte keeps the scan moving, so
    // "a\xFFb" yields a, U+FFFD and b, and splits into two words.
    const toolport::Utf8Char c = toolport::decode_utf8(text, i);
    if (c.length == 0) {
        ++i;
        return 0xFFFD;
    }
    i += c.length;
    return c.code;
}

// Column 2 of vault_fts is body, so the snippet comes from the note text. It has empty highlight
// marks, ' … ' at cut ends and about 12 tokens. Rank puts the best match first and ?2 caps the
// rows.
constexpr std::string_view search_sql =
    "SELECT n.path, n.title, n.folder, snippet(vault_fts, 2, '', '', ' … ', 12) FROM vault_fts f JOIN vault_notes n "
    "ON n.path = f.path WHERE vault_fts MATCH ?1 ORDER BY rank LIMIT ?2";

}  // namespace

// Terms are views into `query`, so the caller keeps it alive while they are used. The loop lets
// the list grow to max_terms + 1, which is how a caller tells a query over the limit from one just
// at it. Example: "Foo foo-bar" gives "Foo", "foo" and "bar", since the repeat check compares
// bytes.
std::vector<std::string_view> match_terms(std::string_view query, std::size_t max_terms) {
    std::vector<std::string_view> terms;
    std::unordered_set<std::string_view> seen;
    std::size_t i = 0;
    while (i < query.size() && terms.size() <= max_terms) {
        // Skip separators, then take one run of letters and digits.
        std::size_t start = i;
        // The character read here is consumed either way: a separator is skipped, and a letter or
        // digit starts the term at `start`.
        if (!is_alphanumeric(next_code_point(query, i))) continue;
        std::size_t end = i;
        while (i < query.size()) {
            // Decoding into a copy lets the loop stop before the first separator without consuming
            // it, so `end` marks the byte after the last letter or digit.
            std::size_t at = i;
            if (!is_alphanumeric(next_code_point(query, at))) break;
            end = i = at;
        }
        const std::string_view term = query.substr(start, end - start);
        // Only the first occurrence of a word is kept. A repeat neither adds a term nor counts
        // toward the limit.
        if (seen.insert(term).second) terms.push_back(term);
    }
    return terms;
}

// Example: {"foo", "bar"} gives "foo"* "bar"*, which requires both prefixes. A term holds only
// letters and digits, so quoting it needs no escaping.
std::string match_expression(const std::vector<std::string_view>& terms) {
    std::string expression;
    for (const std::string_view term : terms) {
        if (!expression.empty()) expression += ' ';
        expression += '"';
        expression += term;
        expression += "\"*";
    }
    return expression;
}

std::string match_expression(std::string_view query) {
    // No cap here: every distinct word of the query goes into the expression.
    return match_expression(match_terms(query, std::numeric_limits<std::size_t>::max()));
}

std::filesystem::path vault_root() {
    const char* vault = std::getenv("WENDLE_VAULT");
    // An empty value is treated like an unset one and falls back to the fleet home.
    if (vault != nullptr && *vault != '\0') return vault;
    return fleet::fleet_home() / "vault";
}

std::filesystem::path vault_index_path() {
    // With no home directory the result is a relative path, resolved against the working
    // directory.
    return fleet::home_dir().value_or(std::filesystem::path()) / ".claude" / "velmora-cache" / "vault-index.db";
}

Result<json> vault_search(std::string_view query, std::int64_t limit) {
    const auto terms = match_terms(query, max_query_terms);
    // match_terms stops at one past the cap, so a size over it means the query had too many
    // distinct words. This is checked before any database work.
    if (terms.size() > max_query_terms) {
        return toolport::unexpected("query has more than " + std::to_string(max_query_terms) +
                               " distinct words; search with fewer");
    }
    json hits = json::array();
    // A query with no letters or digits gives an empty list without touching the index.
    if (terms.empty()) return hits;
    const std::string expression = match_expression(terms);

    auto db = sqlite::Connection::open(vault_index_path().string(),
                                       sqlite::read_write | sqlite::create | sqlite::uri | sqlite::no_mutex);
    if (!db) return toolport::unexpected(db.error());
    // Waits up to three seconds for a lock held by another connection before a step fails.
    db->busy_timeout(std::chrono::seconds(3));
    auto statement = db->prepare(search_sql);
    if (!statement) return toolport::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, expression); !bound) return toolport::unexpected(bound.error());
    if (auto bound = statement->bind_int64(2, limit); !bound) return toolport::unexpected(bound.error());

    for (;;) {
        // A failed step (a lock held past the time-out, a damaged index) is
        // reported rather than passed off as a short list of hits.
        const auto row = statement->step();
        if (!row) return toolport::unexpected(row.error());
        if (!*row) break;
        // A row that cannot be read as text in all four columns (NULL, a
        // number, a blob, bytes that are not UTF-8) is left out.
        bool all_text = true;
        for (int column = 0; column < 4; ++column) {
            all_text = all_text && statement->column_type(column) == sqlite::Type::text &&
                       toolport::valid_utf8(statement->column_text(column));
        }
        if (!all_text) continue;
        hits.push_back({{"path", statement->column_text(0)},
                        {"title", statement->column_text(1)},
                        {"folder", statement->column_text(2)},
                        {"snippet", statement->column_text(3)}});
    }
    return hits;
}

Result<std::string> vault_read(std::string_view path) {
    // The path is trimmed once, and that trimmed form is both what gets checked and what the error
    // messages quote.
    const std::string trimmed = toolport::trim(path);
    if (trimmed.empty()) return toolport::unexpected(std::string("path is required"));
    const auto escapes = [&] { return toolport::unexpected("path '" + trimmed + "' escapes the vault"); };
    // A path that climbs out of the vault is refused from its text alone, before anything on disk
    // is looked at.
    if (climbs_out(trimmed)) return escapes();

    auto found = find_below(vault_root(), trimmed);
    if (!found) return toolport::unexpected(missed_refusal(found.error(), trimmed, "vault", "no vault note at"));
    auto& note = found->located;
    // Directories and other non-regular entries found under the root are refused.
    if (!S_ISREG(note.meta.st_mode)) return toolport::unexpected("'" + trimmed + "' is not a file");
    // A vault under the fleet home must not become a way to its token or its
    // other files, nor a served note tree a way to a key.
    if (auto refused = never_served(found->root, note, trimmed)) return toolport::unexpected(std::move(*refused));

    // note_cap bounds the bytes held. A larger note is reported with its size rather than returned
    // truncated.
    auto file = fleet::read_located(note, note_cap);
    if (!file) return toolport::unexpected("read '" + trimmed + "': " + file.error());
    if (file->over_cap) {
        return toolport::unexpected("read '" + trimmed + "': the note is " + std::to_string(file->size) +
                               " bytes, over the " + std::to_string(note_cap) + "-byte cap for one read");
    }
    if (!toolport::valid_utf8(file->bytes)) {
        return toolport::unexpected("read '" + trimmed + "': stream did not contain valid UTF-8");
    }
    return std::move(file->bytes);
}

namespace {

namespace arg = toolport::arg;

// A limit below one would read as no limit at all.
const toolport::Params search_params{
    arg::text("query").needed(),
    arg::integer("limit", "max hits (default 10)").at_least(1).stating(toolport::Stated::none).or_else(10),
};

const toolport::Params read_params{
    arg::text("path", "vault-relative, e.g. Wiki/Concepts/x.md").needed(),
};

}  // namespace

toolport::Tool tool_vault_search() {
    return toolport::Tool(
        "vault_search",
        "Full-text search the shared Second Brain vault. Returns [{path, title, folder, snippet}]; `path` is "
        "vault-relative and round-trips through vault_read. `limit` defaults to 10.",
        toolport::schema(search_params),
        toolport::inline_handler(toolport::Work::files, [](const json& args) -> ToolOutput {
            const toolport::Arguments in(search_params, args);
            const auto query = in.required_text("query");
            if (!query) return query.error();
            // The limit always has a value here, because search_params gives it a default of 10
            // and a floor of 1.
            const auto hits = vault_search(*query, *in.integer("limit"));
            if (!hits) return ToolOutput::failure(hits.error());
            // The hits go back as JSON text, which is an empty array when nothing matched.
            return ToolOutput::success(toolport::dump(*hits));
        }));
}

toolport::Tool tool_vault_read() {
    return toolport::Tool(
        "vault_read",
        "Read a Second Brain note by its vault-relative path (as returned by vault_search). Returns the raw "
        "markdown. Reads are confined to the vault root.",
        toolport::schema(read_params),
        toolport::inline_handler(toolport::Work::files, [](const json& args) -> ToolOutput {
            const toolport::Arguments in(read_params, args);
            const auto path = in.text("path");
            // A path that in.text does not yield gets the missing-argument reply. A blank one goes
            // on and is refused by vault_read.
            if (!path) return in.missing("path");
            auto note = vault_read(*path);
            if (!note) return ToolOutput::failure(note.error());
            return ToolOutput::success(std::move(*note));
        }));
}

}  // namespace knowledge
