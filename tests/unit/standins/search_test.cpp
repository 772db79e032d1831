// The ranking behind the wendle stand-in's search: how a term meets a text,
// how entries rank and filter, windows, and how documents become entries.
#include <gtest/gtest.h>

#include "wendle/search_rank.hpp"

namespace {

using namespace standin::wendle;

// The rows pin match_term's scores: 1.0 for a whole word or phrase, 0.8 for a prefix, 0.6 for a
// word within the allowed typos, and 0.0 otherwise. Exact mode keeps prefixes but drops typo
// matches.
TEST(StandinSearch, TermsMeetTexts) {
    struct Case {
        const char* term;
        const char* text;
        bool exact;
        double score;
    };
    const Case cases[] = {
        {"ledger", "the ledger file", false, 1.0},
        {"LEDGER", "The Ledger", false, 1.0},
        {"ledg", "the ledger file", false, 0.8},
        {"ledg", "the ledger file", true, 0.8},
        {"leddger", "the ledger file", false, 0.6},             // one typo
        {"leddger", "the ledger file", true, 0.0},              // --exact: literal substrings only
        {"ledgre", "the ledger file", false, 0.0},              // two typos in a short word
        {"federatoin", "federation of nodes", false, 0.6},      // two typos from eight letters on
        {"fx", "fix", false, 0.0},                              // short terms never fuzzy
        {"audit log", "the audit \n log is kept", false, 1.0},  // phrases whole, white space folded
        {"audit log", "the log of audits", false, 0.0},
        {"audti log", "the audit log", false, 0.0},  // phrases are not fuzzy
        {"", "anything", false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " in " + c.text);
        // Only the text goes through normalise, so any case folding of the term must happen inside
        // match_term, as the "LEDGER" row shows.
        EXPECT_DOUBLE_EQ(match_term(c.term, normalise(c.text), c.exact).score, c.score);
    }
}

// The third argument is a cap. Once the distance would pass it, the result is cap + 1 instead of
// the true distance.
TEST(StandinSearch, EditDistanceStopsPastItsCap) {
    EXPECT_EQ(edit_distance("ledger", "ledger", 2), 0u);
    EXPECT_EQ(edit_distance("ledger", "ledgr", 2), 1u);
    EXPECT_EQ(edit_distance("kitten", "sitting", 5), 3u);
    EXPECT_EQ(edit_distance("kitten", "sitting", 1), 2u);  // cap + 1
    // "a" to "abcdef" needs five insertions, but with a cap of 2 the result is 3.
    EXPECT_EQ(edit_distance("a", "abcdef", 2), 3u);
}

// Entry fields run kind, project, path, title, date, time, text. The filters below compare the
// first, second and sixth of these.
class StandinRank : public ::testing::Test {
protected:
    // Entries: two terms in one, three times one term in another, an older
    // equal of the second, and one that matches nothing.
    std::vector<Entry> entries = {
        {"overview", "velmora", "/p/velmora/overview.md", "Velmora", "2026-01-01", 100, "the ledger federates claims"},
        {"research", "", "/r/fts.md", "FTS", "2026-01-02", 200, "ledger ledger ledger"},
        {"research", "", "/r/old.md", "Old", "2025-01-02", 50, "a ledger"},
        {"plan", "velmora", "/p/velmora/plans/x.md", "X", "2026-01-03", 300, "nothing to see"},
    };

    // Keeps only each hit's index into entries, in ranked order, so cases can compare orders
    // alone.
    std::vector<std::size_t> ranked(SearchQuery query) {
        std::vector<std::size_t> order;
        for (const Hit& hit : rank(entries, query)) order.push_back(hit.entry);
        return order;
    }
};

// Entry 0 matches both terms at 1.0 each, for a score of 2.0, and leads. Entry 1's repeated
// "ledger" does not lift it past. Entry 3 matches neither term and is left out.
TEST_F(StandinRank, MoreTermsInOneEntryBeatAHigherScore) {
    const auto hits = rank(entries, {.terms = {"ledger", "claims"}});
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].entry, 0u);
    EXPECT_EQ(hits[0].matched, (std::vector<std::string>{"ledger", "claims"}));
    EXPECT_DOUBLE_EQ(hits[0].score, 2.0);
    EXPECT_EQ(hits[0].snippet, "the ledger federates claims");
    EXPECT_EQ(hits[1].entry, 1u);  // equal score to the old one, but newer
    EXPECT_EQ(hits[2].entry, 2u);
}

// Kind must match as written, project matches ignoring case, and since is a lower bound on time.
// With since 150, time 200 is kept while 100 and 50 drop. Limit cuts only after ranking.
TEST_F(StandinRank, FiltersAndLimit) {
    struct Case {
        const char* name;
        SearchQuery query;
        std::vector<std::size_t> order;
    };
    // Every entry that matches "ledgr" scores the same fuzzy 0.6. The fuzzy row's order 1, 0, 2
    // therefore follows time alone: 200, 100, 50.
    const Case cases[] = {
        {"kind", {.terms = {"ledger"}, .kind = "research"}, {1, 2}},
        {"project, any case", {.terms = {"ledger"}, .project = "VELMORA"}, {0}},
        {"since", {.terms = {"ledger"}, .since = 150}, {1}},
        {"limit, newest first among equals", {.terms = {"ledger"}, .limit = 1}, {1}},
        {"fuzzy word", {.terms = {"ledgr"}}, {1, 0, 2}},
        {"exact word", {.terms = {"ledgr"}, .exact = true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ranked(c.query), c.order);
    }
}

// The text opens with a multi-byte "é" and ends with "ünd". The expected snippet drops both long x
// runs, keeps "début" whole and marks each cut with an ellipsis.
TEST(StandinSearch, SnippetsAreCutAroundTheMatchAtCharacterBoundaries) {
    const std::string text =
        "é" + std::string(100, 'x') + " début of the target word " + std::string(200, 'x') + " ünd";
    const std::vector<Entry> entries = {{"other", "p", "/f", "F", "2026-01-01", 0, text}};
    const auto hits = rank(entries, SearchQuery{.terms = {"target"}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].snippet, "…début of the target word…");
}

// Accepted windows are a non-negative whole number followed by one unit, d, h, m or w; for example
// 90m gives 5400 and 2w gives 14 days. A missing number or unit, an unknown unit, a sign or a
// fraction gives nullopt.
TEST(StandinSearch, Windows) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"14d", 14 * 86400}, {"36h", 36 * 3600},   {"90m", 5400},         {"2w", 14 * 86400},    {"", std::nullopt},
        {"d", std::nullopt}, {"14", std::nullopt}, {"14x", std::nullopt}, {"-1d", std::nullopt}, {"1.5d", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(window_seconds(text), seconds);
    }
}

// Each "## " heading starts a new entry titled "document › heading". Text before the first heading
// stays as an entry under the document's own title. "##no heading" has no space, so it is not a
// heading and stays in the Notes section.
TEST(StandinSearch, DocumentsSplitIntoDatedSections) {
    const Entry document{"research",
                         "",
                         "/r/t.md",
                         "Topic",
                         "2026-03-01",
                         1772323200,
                         "# Topic\nintro\n## Update 2026-01-05\nshipped it\n## Notes\nmore\n##no heading\n"};
    const auto entries = split_sections(document);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].title, "Topic");
    EXPECT_EQ(entries[0].text, "# Topic\nintro\n");
    EXPECT_EQ(entries[1].title, "Topic › Update 2026-01-05");
    EXPECT_EQ(entries[1].date, "2026-01-05");
    // A heading with a date gives its section that day's last second: the day's start plus 86399.
    // A heading without one keeps the document's date and time.
    EXPECT_EQ(entries[1].time, 1767571200 + 86399);
    EXPECT_EQ(entries[1].text, "## Update 2026-01-05\nshipped it\n");
    EXPECT_EQ(entries[2].title, "Topic › Notes");
    EXPECT_EQ(entries[2].date, "2026-03-01");
    EXPECT_EQ(entries[2].time, document.time);
    EXPECT_EQ(entries[2].text, "## Notes\nmore\n##no heading\n");

    // A month of 13 is rejected, not rolled over. A valid date gives seconds since the epoch at
    // the day's start, so 1970-01-02 gives 86400.
    EXPECT_EQ(date_in("no date 2026-13-01 here"), std::nullopt);
    EXPECT_EQ(date_in("x 1970-01-02"), 86400);
}

}  // namespace
