// The shared note vault: full-text search over its prebuilt index, and reads
// of single notes confined to the vault root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

namespace knowledge {

using toolport::json;
using toolport::Result;

// A note is markdown of a few kilobytes, the longest kept by hand (logs,
// pasted transcripts) a few MiB: 8 MiB is room to spare, and keeps what one
// vault_read holds, and the reply built from it, bounded.
inline constexpr std::size_t note_cap = 8 * 1024 * 1024;

// A person types a handful of words into a search, a pasted sentence a few
// dozen; every word is one more prefix phrase that FTS5 intersects over the
// whole index. A query with more distinct words than this is refused.
inline constexpr std::size_t max_query_terms = 64;

// The words of a free-text query: every run of Unicode letters and digits,
// each once, in first-seen order (a repeat adds nothing to an all-words
// query). Stops once it holds more than `max_terms`.
std::vector<std::string_view> match_terms(std::string_view query, std::size_t max_terms);

// The FTS5 match expression for the words: each a quoted prefix phrase
// ("foo"*), joined by single spaces (an AND). Everything but letters and
// digits separates words, so no operator, column filter or quote of the
// caller's can reach FTS5. Empty when there are no words.
std::string match_expression(const std::vector<std::string_view>& terms);
// The expression for all the words of a query.
std::string match_expression(std::string_view query);

// WENDLE_VAULT when set and non-empty, else <fleet home>/vault; not canonical.
std::filesystem::path vault_root();
// <home>/.claude/velmora-cache/vault-index.db.
std::filesystem::path vault_index_path();

// The hits for the query, best first, as a JSON array of
// {folder, path, snippet, title}; the SQLite message on failure.
Result<json> vault_search(std::string_view query, std::int64_t limit);
// The whole text of the note at a vault-relative path.
Result<std::string> vault_read(std::string_view path);

toolport::Tool tool_vault_search();
toolport::Tool tool_vault_read();

}  // namespace knowledge
