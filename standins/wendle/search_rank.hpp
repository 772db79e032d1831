// The ranking behind `wendle search`: knowledge documents cut into entries,
// each query term scored on its own against an entry, entries ranked by how
// many terms landed in them, then by the summed score, then by recency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin::wendle {

// One searchable entry: a whole document or one "## " section of it.
struct Entry {
    std::string kind;     // overview, progress, plan, research, brainstorm or other
    std::string project;  // the project folder; "" in the research area
    std::string path;     // the file
    std::string title;
    std::string date;       // YYYY-MM-DD the entry was written
    std::int64_t time = 0;  // the latest Unix second that date stands for
    std::string text;
};

struct SearchQuery {
    std::vector<std::string> terms{};  // words, or phrases with inner spaces
    bool exact = false;                // only literal substrings count
    std::optional<std::string> project{};
    std::optional<std::string> kind{};
    std::optional<std::int64_t> since{};  // entries written before this second are left out
    std::size_t limit = 15;
};

// How one term met one text: 1 for a whole word or phrase, 0.8 for a literal
// substring, 0.6 for a word within one typo (two from eight letters on) when
// fuzzy; 0 when it did not; `at` is where in the normalised text.
struct TermMatch {
    double score = 0;
    std::size_t at = 0;
};

struct Hit {
    std::size_t entry = 0;  // index into the entries ranked
    double score = 0;
    std::vector<std::string> matched;  // the terms that landed, in query order
    std::string snippet;
};

// Lower-case ASCII, every run of white space one space, trimmed.
std::string normalise(std::string_view text);
// Levenshtein distance, or cap + 1 once it exceeds cap.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t cap);
// The match of a term against an already normalised text.
TermMatch match_term(std::string_view term, std::string_view normalised, bool exact);
// The entries matching at least one term, best first, at most `limit`.
std::vector<Hit> rank(const std::vector<Entry>& entries, const SearchQuery& query);

// "14d", "36h", "90m" or "2w" in seconds; none for anything else.
std::optional<std::int64_t> window_seconds(std::string_view text);
// The Unix second of a YYYY-MM-DD date found in the text, if any.
std::optional<std::int64_t> date_in(std::string_view text);

// A markdown document as entries: the part before the first "## " heading
// (when not blank) and every "## " section, each titled by the document's
// title and its heading, dated by a date in its heading or else by the
// document's own date.
std::vector<Entry> split_sections(const Entry& document);

}  // namespace standin::wendle
