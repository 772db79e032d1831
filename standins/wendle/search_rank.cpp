/*
 * Scores knowledge entries against query terms. normalise lower-cases ASCII and collapses white
 * space; rank normalises each entry, filters by kind, project and time, then match_term tries each
 * term as a phrase, a whole word, a substring and last as a near-miss word via edit_distance. The
 * scores of the terms that landed are summed, and the best term's position chooses the snippet
 * window. split_sections, date_in and window_seconds prepare the entries and time cut-offs, with a
 * section dated in its heading carrying that day's last second.
 */
#include "wendle/search_rank.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "common/store.hpp"

namespace standin::wendle {

namespace {

// The same six characters isspace treats as space in the C locale, without depending on the
// locale.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool word_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Lower-case letters, digits and every byte from 0x80 up are word bytes, so multi-byte UTF-8
    // letters stay inside words; upper-case ASCII is not, which is why words expects normalised
    // text.
    return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b >= 0x80;
}
// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Every word of a normalised text, as views into it.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    // Runs to i == size so the last word is flushed; every non-word byte ends a word, so "re-run"
    // yields "re" and "run".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && word_byte(text[i])) continue;
        if (i > start) found.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return found;
}

constexpr std::size_t before = 60, after = 140;

std::string snippet(std::string_view text, std::size_t at) {
    // The window reaches 60 bytes before the match and 140 after, clipped to the text.
    std::size_t start = at > before ? at - before : 0;
    std::size_t end = std::min(text.size(), at + after);
    while (start > 0 && start < text.size() && continuation(text[start])) ++start;
    while (end < text.size() && continuation(text[end])) ++end;
    // Moves start to just after the first space that still lies before the match, so the snippet
    // does not open mid-word; end is pulled back to the last space past the match in the same way.
    if (start > 0) {
        const auto blank = text.find(' ', start);
        if (blank != std::string_view::npos && blank < at) start = blank + 1;
    }
    if (end < text.size()) {
        const auto blank = text.rfind(' ', end);
        if (blank != std::string_view::npos && blank > at) end = blank;
    }
    std::string cut = start > 0 ? "…" : "";
    cut += text.substr(start, end - start);
    if (end < text.size()) cut += "…";
    return cut;
}

// Counts days since 1970-01-01 with years starting in March so the leap day comes last; 1970-01-01
// gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string normalise(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (space(c)) {
            // Each run of white space becomes one space, and leading white space is dropped
            // because out is still empty.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            // Only A to Z are lowered; every other byte, UTF-8 included, passes unchanged.
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t cap) {
    // The distance is never less than the length difference, so a bigger gap returns cap + 1 at
    // once.
    const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > cap) return cap + 1;
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // One row of the table is kept; diagonal holds the previous row's value at j - 1 before it
        // is overwritten.
        std::size_t diagonal = row[0], smallest = row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = row[j];
            row[j] = next;
            smallest = std::min(smallest, next);
        }
        // Once every cell of a row exceeds cap no later row can fall back under it, so it stops
        // early; "kitten" and "sitting" with cap 2 return 3.
        if (smallest > cap) return cap + 1;
    }
    return std::min(row[b.size()], cap + 1);
}

TermMatch match_term(std::string_view term_text, std::string_view text, bool exact) {
    const std::string term = normalise(term_text);
    if (term.empty()) return {};
    const auto found = text.find(term);
    // A term with an inner space is a phrase and matches only as a literal substring, scoring 1.
    const bool phrase = term.find(' ') != std::string::npos;
    if (phrase) return found == std::string_view::npos ? TermMatch{} : TermMatch{1.0, found};

    const auto all = words(text);
    for (std::string_view word : all) {
        // at is the byte offset of the word within the normalised text, used later for the
        // snippet.
        if (word == term) return {1.0, static_cast<std::size_t>(word.data() - text.data())};
    }
    if (found != std::string_view::npos) return {0.8, found};
    // Fuzzy matching is off under exact and for terms under four bytes; 4 to 7 bytes allow one
    // edit, 8 or more two, so "serch" still finds "search" at 0.6.
    if (exact || term.size() < 4) return {};
    const std::size_t typos = term.size() >= 8 ? 2 : 1;
    for (std::string_view word : all) {
        if (edit_distance(word, term, typos) <= typos)
            return {0.6, static_cast<std::size_t>(word.data() - text.data())};
    }
    return {};
}

std::vector<Hit> rank(const std::vector<Entry>& entries, const SearchQuery& query) {
    std::vector<Hit> hits;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries[index];
        if (query.kind && entry.kind != *query.kind) continue;
        // The project filter ignores ASCII case and differences in white space.
        if (query.project && normalise(entry.project) != normalise(*query.project)) continue;
        if (query.since && entry.time < *query.since) continue;
        const std::string text = normalise(entry.text);
        Hit hit{index, 0, {}, {}};
        TermMatch best;
        for (const std::string& term : query.terms) {
            const TermMatch match = match_term(term, text, query.exact);
            if (match.score <= 0) continue;
            hit.score += match.score;
            hit.matched.push_back(term);
            // The comparison is strict, so among equal scores the earliest term in the query
            // places the snippet.
            if (match.score > best.score) best = match;
        }
        if (hit.matched.empty()) continue;
        // Rounds the sum to two decimals, so 2.4000000000000004 becomes 2.4.
        hit.score = std::round(hit.score * 100) / 100;
        hit.snippet = snippet(text, best.at);
        hits.push_back(std::move(hit));
    }
    // More terms matched wins first, then the higher score, then the newer time; being stable,
    // full ties keep corpus order.
    std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
        if (a.matched.size() != b.matched.size()) return a.matched.size() > b.matched.size();
        if (a.score != b.score) return a.score > b.score;
        return entries[a.entry].time > entries[b.entry].time;
    });
    if (hits.size() > query.limit) hits.resize(query.limit);
    return hits;
}

std::optional<std::int64_t> window_seconds(std::string_view text) {
    // One to seven digits and a unit letter: "14d" and "2w" both give 1209600; seven digits keep
    // count * 7 * 86400 far inside int64.
    if (text.size() < 2 || !digits(text.substr(0, text.size() - 1)) || text.size() > 8) return std::nullopt;
    const std::int64_t count = std::stoll(std::string(text.substr(0, text.size() - 1)));
    switch (text.back()) {
        case 'm':
            return count * 60;
        case 'h':
            return count * 3600;
        case 'd':
            return count * 86400;
        case 'w':
            return count * 7 * 86400;
        default:
            return std::nullopt;
    }
}

std::optional<std::int64_t> date_in(std::string_view text) {
    // Returns the first 10-byte window shaped YYYY-MM-DD with month 1 to 12 and day 1 to 31; the
    // day is not checked against the month's length.
    for (std::size_t i = 0; i + 10 <= text.size(); ++i) {
        const std::string_view candidate = text.substr(i, 10);
        if (candidate[4] != '-' || candidate[7] != '-') continue;
        if (!digits(candidate.substr(0, 4)) || !digits(candidate.substr(5, 2)) || !digits(candidate.substr(8, 2))) {
            continue;
        }
        const unsigned month = std::stoi(std::string(candidate.substr(5, 2)));
        const unsigned day = std::stoi(std::string(candidate.substr(8, 2)));
        if (month < 1 || month > 12 || day < 1 || day > 31) continue;
        // The result is the first second of that day, midnight UTC, in Unix time.
        return days_from_civil(std::stoll(std::string(candidate.substr(0, 4))), month, day) * 86400;
    }
    return std::nullopt;
}

std::vector<Entry> split_sections(const Entry& document) {
    std::vector<Entry> entries;
    // current starts as a copy of the document, so the text before the first heading keeps the
    // document's title, date and time.
    Entry current = document;
    current.text.clear();
    const auto finish = [&] {
        // Sections that are blank or only white space produce no entry.
        if (!normalise(current.text).empty()) entries.push_back(current);
    };
    std::istringstream lines(document.text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("## ")) {
            finish();
            // Each section restarts from the document, so a date found in one heading never
            // carries into the next.
            current = document;
            std::string heading = line.substr(3);
            while (!heading.empty() && space(heading.back())) heading.pop_back();
            current.title = document.title + " › " + heading;
            current.text.clear();
            // A heading date replaces the file's modification time for this section only.
            if (auto day = date_in(heading)) {
                current.time = *day + 86399;  // the whole day counts as written that day
                current.date = date_of(*day);
            }
        }
        // The heading line stays in the section text, so its words are searchable.
        current.text += line + "\n";
    }
    finish();
    return entries;
}

}  // namespace standin::wendle
