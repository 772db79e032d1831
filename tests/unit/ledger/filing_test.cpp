// Filing goals and todos: similarity tokens and scores, the near-duplicate
// warning, the exact values written and the handler's checks.
#include <regex>

#include <gtest/gtest.h>

#include "fleet/files/paths.hpp"
#include "ledger/filing.hpp"
#include "ledger/refs.hpp"
#include "unit/ledger/ledger_fixture.hpp"

namespace {

using namespace ledger_test;
using Tokens = std::vector<std::string>;

// The cases pin the tokenizer: text is lowercased and split at spaces, punctuation, underscores
// and non-ASCII bytes, words under three characters and stop words are dropped, a trailing "s" is
// folded only after the stop-word check, and the result is sorted with duplicates removed. "class
// bus gas" shows that a word ending in "s" does not always lose it.
TEST(LedgerFiling, SimilarityTokens) {
    const std::pair<std::string, Tokens> cases[] = {
        {"Fix login tests", {"fix", "login", "test"}},
        {"fix the login test", {"fix", "login", "test"}},
        {"others", {"other"}},  // the stop-word test comes before the plural fold
        {"other", {}},
        {"does", {}},           // a stop word, never "doe"
        {"class bus gas", {"bus", "class", "gas"}},
        {"tests TESTS Tests", {"test"}},
        {"ab cd ef", {}},
        {"naïve café", {"caf"}},  // non-ASCII characters separate words
        {"Über-CACHE_v2", {"ber", "cache"}},
        {"the and for with without", {}},
        {"", {}},
    };
    for (const auto& [text, tokens] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ledger::similarity_tokens(text), tokens);
    }
}

// The cases pin which measure is used: with three or fewer tokens on the smaller side the score is
// Jaccard, shared over union (3 of 3 and 10 gives 3/10 = 0.3, not 1.0); from four tokens it is the
// overlap coefficient, shared over the smaller size (4 of 8 and 8 gives 4/8 = 0.5 where Jaccard
// would give 4/12).
TEST(LedgerFiling, SimilarityScores) {
    // Builds count distinct tokens numbered from 100 + from, so two sets share exactly where their
    // ranges meet: set(0, 8) and set(4, 8) share t104 to t107.
    const auto set = [](int from, int count) {
        Tokens tokens;
        for (int i = from; i < from + count; ++i) tokens.push_back("t" + std::to_string(100 + i));
        return tokens;
    };
    struct Case {
        const char* what;
        Tokens a, b;
        double score;
    };
    const Case cases[] = {
        {"same set", set(0, 3), set(0, 3), 1.0},
        {"4 shared of 4 and 20: overlap coefficient", set(0, 4), set(0, 20), 1.0},
        {"3 shared of 3 and 10: Jaccard only", set(0, 3), set(0, 10), 0.3},
        {"2 shared of 2 and 3", set(0, 2), set(0, 3), 2.0 / 3.0},
        {"1 shared of 1 and 2", set(0, 1), set(0, 2), 0.5},
        {"4 shared of 8 and 8", set(0, 8), set(4, 8), 0.5},
        {"nothing shared", set(0, 3), set(3, 3), 0.0},
        {"empty side", {}, set(0, 3), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT_DOUBLE_EQ allows a few units of rounding, which the 2.0 / 3.0 case needs.
        EXPECT_DOUBLE_EQ(ledger::similarity(c.a, c.b), c.score);
    }
}

// A head is the first 60 characters, with an interior newline turned into one space and trailing
// whitespace removed while leading whitespace stays; 61 characters lose the last one.
TEST(LedgerFiling, ItemHeads) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string(70, 'a'), std::string(60, 'a')},
        {"line one\nline two\r\n", "line one line two"},
        {"  leading kept, trailing dropped \t ", "  leading kept, trailing dropped"},
        {std::string(59, 'x') + "yz", std::string(59, 'x') + "y"},
    };
    for (const auto& [text, head] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ledger::item_head(text), head);
    }
    std::string accents;
    for (int i = 0; i < 70; ++i) accents += "é";
    // Each "é" is two UTF-8 bytes, so 60 characters are the first 120 bytes; a cut at 60 bytes
    // would keep only 30 characters.
    EXPECT_EQ(ledger::item_head(accents), accents.substr(0, 120));  // 60 characters, not bytes
}

class LedgerWorkFile : public LedgerTest {
protected:
    // Criteria is passed empty on every call; a failure is recorded by EXPECT_TRUE and a default
    // Filed is returned so the test goes on to its next checks.
    ledger::Filed file(const std::string& kind, const std::string& text, bool launch = false,
                       const std::string& runner = "auto", const std::string& key = "-k") {
        auto filed = ledger::work_file({key, kind, text, "", launch, runner});
        EXPECT_TRUE(filed) << filed.error();
        return filed.value_or(ledger::Filed{});
    }
    // Turns a ref back into the stored id: drops the three-character "FP-" prefix and matches the
    // rest against the start of the id with its dashes removed.
    std::string id_of(const std::string& table, const std::string& ref) {
        return scalar(ledger_, "SELECT id FROM " + table + " WHERE replace(id,'-','') LIKE '" + ref.substr(3) + "%'");
    }
};

// node("studio") sets this node's id, which the goal takes as origin_host and, because launch is
// true, as target_host too.
TEST_F(LedgerWorkFile, GoalRowsHoldTheExactValues) {
    node("studio");
    // Read before filing; flooring loosens the lower bound on created_at by up to a second.
    const double before = fleet::now().seconds;
    ledger::FileRequest request{"-k", "goal", "Ship the thing", "tests pass", true, "auto"};
    auto filed = ledger::work_file(request);
    ASSERT_TRUE(filed) << filed.error();
    const std::string id = id_of("project_goals", filed->ref);
    // Ids are uppercase version-4 UUIDs: the third group starts with 4 and the fourth with 8, 9, A
    // or B.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << id;
    EXPECT_EQ(filed->ref, ledger::work_ref(id));
    // A new goal starts not done, open and with sort 0.
    EXPECT_EQ(goal_column(id, "project_key || '|' || text || '|' || done || '|' || status || '|' || sort"),
              "-k|Ship the thing|0|open|0");
    EXPECT_EQ(goal_column(id, "acceptance_criteria || '|' || origin_host || '|' || target_host || '|' || runner"),
              "tests pass|studio|studio|");  // "auto" is stored as the empty runner
    // Both stamps are stored as REAL and are equal at creation: "real" + "real" + the comparison's
    // 1.
    EXPECT_EQ(goal_column(id, "typeof(created_at) || typeof(updated_at) || (created_at = updated_at)"), "realreal1");
    EXPECT_GE(std::stod(goal_column(id, "created_at")), std::floor(before));

    struct Case {
        bool launch;
        std::string runner, target, stored;
    };
    // Target and runner are stored only with launch: velmora with launch routes to this node and
    // keeps the runner; without launch both stay empty, and work_file still files the unknown
    // runner "bogus" rather than refusing it.
    const Case cases[] = {{true, "velmora", "studio", "velmora"}, {false, "wezterm", "", ""}, {false, "bogus", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runner);
        auto other = ledger::work_file({"-k", "goal", "Another " + c.runner, "", c.launch, c.runner});
        ASSERT_TRUE(other) << other.error();
        const std::string other_id = id_of("project_goals", other->ref);
        EXPECT_EQ(goal_column(other_id, "acceptance_criteria || '|' || target_host || '|' || runner"),
                  "|" + c.target + "|" + c.stored);
    }
}

TEST_F(LedgerWorkFile, TodoRowsHoldTheExactValues) {
    const std::string id = id_of("project_todos", file("todo", "Write docs").ref);
    EXPECT_EQ(todo_column(id, "project_key || '|' || text || '|' || status || '|' || source || '|' || sort || '|' || "
                              "origin_host"),
              "-k|Write docs|open|mcp|0|mac-node");
    EXPECT_EQ(todo_column(id, "typeof(created_at) || '|' || typeof(updated_at)"), "real|text");
    EXPECT_TRUE(std::regex_match(todo_column(id, "updated_at"),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

TEST_F(LedgerWorkFile, WarnsOfSimilarOpenWorkBestFirst) {
    goal("A0000001-0000-4000-8000-000000000001", "-k", "Fix login tests on the CI server");  // 3 of 4: 0.75
    todo("B0000001-0000-4000-8000-000000000001", "-k", "fix the login test");           // 3 of 3: 1.0
    goal("A0000002-0000-4000-8000-000000000001", "-k", "Fix login tests\nquickly");     // 3 of 4: 0.75
    todo("B0000002-0000-4000-8000-000000000001", "-k", "login tests fixed by someone"); // 2 of 5: 0.4
    goal("A0000003-0000-4000-8000-000000000001", "-k", "fix login test");
    goal("A0000004-0000-4000-8000-000000000001", "-k", "fix login test again");
    exec(ledger_, "UPDATE project_goals SET done=1 WHERE id LIKE 'A0000003%'");  // in_progress but done: closed
    exec(ledger_, "UPDATE project_goals SET status='in_progress' WHERE id LIKE 'A0000003%'");
    exec(ledger_, "UPDATE project_goals SET status='met' WHERE id LIKE 'A0000004%'");
    todo("B0000003-0000-4000-8000-000000000001", "-k", "fix login test", ", completed_at", ", 2");
    exec(ledger_, "UPDATE project_todos SET status='done' WHERE id LIKE 'B0000003%'");
    goal("A0000005-0000-4000-8000-000000000001", "-other", "fix login test");

    auto filed = file("todo", "Fix login tests");
    // Best score first; the two 0.75 ties come out A0000001 then A0000002, and each line shows the
    // ref and the item head, so the newline in A0000002 becomes a space.
    EXPECT_EQ(filed.warnings, (std::vector<std::string>{"similar open: FP-B0000001 fix the login test",
                                                        "similar open: FP-A0000001 Fix login tests on the CI server",
                                                        "similar open: FP-A0000002 Fix login tests quickly"}));

    // The new item itself is filed after the scan and shows up next time.
    auto again = file("goal", "fix login tests");
    EXPECT_EQ(again.warnings.front(), "similar open: FP-B0000001 fix the login test");
    EXPECT_EQ(again.warnings[1], "similar open: " + filed.ref + " Fix login tests");
    EXPECT_EQ(again.warnings.size(), 3u);

    EXPECT_TRUE(file("todo", "the and of it").warnings.empty());  // no tokens: no scan
}

TEST_F(LedgerWorkFile, FailuresAndTheAdvisoryScan) {
    goal("A0000001-0000-4000-8000-000000000001", "-k", "fix login test");
    exec(ledger_, "DROP TABLE project_todos");
    auto goal_filed = ledger::work_file({"-k", "goal", "fix login test", "", false, "auto"});
    ASSERT_TRUE(goal_filed) << goal_filed.error();  // the scan failed, the filing did not
    // The failed scan leaves the warnings empty, with no line reporting the failure.
    EXPECT_TRUE(goal_filed->warnings.empty());
    EXPECT_EQ(ledger::work_file({"-k", "todo", "fix login test", "", false, "auto"}).error(),
              "no such table: project_todos");
    // A ledger path whose directory does not exist makes the open itself fail, and SQLite's
    // message is passed through unchanged.
    env_.set("WENDLE_LEDGER", (scratch_.path() / "gone/ledger.db").string());
    EXPECT_EQ(ledger::work_file({"-k", "todo", "x", "", false, "auto"}).error(), "unable to open database file");
}

// Each case trips one check and the reply starts with that check's text; the session lets the name
// "repo" resolve to the scratch repo's dash key.
TEST_F(LedgerWorkFile, HandlerChecksInOrder) {
    const fs::path repo = scratch_.dir("src/repo");
    session(dash_key(repo), "Repo", "1");
    const auto tool = ledger::tool_work_file();
    using toolport::json;
    struct Case {
        json args;
        std::string text;  // a prefix of the reply
        bool is_error;
    };
    const std::string required = "project_key, text, and kind (goal|todo) are required";
    // Kind is case-sensitive ("Goal" fails), an empty key counts as missing, and a non-string text
    // is refused like a missing one. launch must be JSON true to count: "yes" files the goal as
    // not launched, so the unknown runner "kitty" beside it is not checked. A dash-style key
    // passes the project match but fails once launch needs a path.
    const Case cases[] = {
        {nullptr, required, true},
        {{{"project_key", "repo"}, {"kind", "Goal"}, {"text", "x"}}, required, true},
        {{{"project_key", ""}, {"kind", "goal"}, {"text", "x"}}, required, true},
        {{{"project_key", "repo"}, {"kind", "goal"}, {"text", 5}}, required, true},
        {{{"project_key", "nope"}, {"kind", "goal"}, {"text", "x"}}, "no project matches 'nope' — see project_list",
         true},
        {{{"project_key", "repo"}, {"kind", "todo"}, {"text", "x"}, {"launch", true}},
         "launch requires kind=goal — todos carry no dispatch routing; file the work as a goal (criteria recommended)",
         true},
        {{{"project_key", "repo"}, {"kind", "goal"}, {"text", "x"}, {"launch", true}, {"runner", "kitty"}},
         "runner 'kitty' is not a known terminal — expected auto, wezterm, or velmora", true},
        {{{"project_key", "-home-x-gone"}, {"kind", "goal"}, {"text", "x"}, {"launch", true}},
         "cannot dispatch: no project named '-home-x-gone' with a resolvable path — see project_list", true},
        {{{"project_key", "repo"}, {"kind", "goal"}, {"text", "x"}, {"launch", "yes"}, {"runner", "kitty"}},
         "filed goal FP-", false},
        {{{"project_key", "repo"}, {"kind", "todo"}, {"text", "x"}, {"criteria", "ignored"}}, "filed todo FP-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = call(tool, c.args);
        EXPECT_EQ(out.is_error, c.is_error);
        EXPECT_TRUE(out.text.starts_with(c.text)) << out.text;
    }
    EXPECT_EQ(scalar(ledger_, "SELECT count(*) FROM project_goals"), "1");  // only the unchecked launch:"yes" goal

    // Launched goals name the runner in the reply, "auto" when none is given; the key "Repo"
    // matches the session name.
    for (const std::string runner : {"auto", "wezterm", "velmora"}) {
        SCOPED_TRACE(runner);
        json args = {{"project_key", "Repo"}, {"kind", "goal"}, {"text", "dispatch " + runner}, {"launch", true}};
        if (runner != "auto") args["runner"] = runner;
        auto out = call(tool, args);
        ASSERT_FALSE(out.is_error) << out.text;
        // regex_replace escapes the suffix's parentheses so they match literally inside the
        // pattern.
        const std::string suffix = runner == "velmora" ? " (in the app's terminal, or a wezterm pane if the app is closed)" : "";
        EXPECT_TRUE(std::regex_match(
            out.text, std::regex("filed goal FP-[0-9A-F]{8}; agent dispatch queued on this node \\(runner=" + runner +
                                 "\\) — wendled claims it and opens a Claude session in the repo within ~5s" +
                                 std::regex_replace(suffix, std::regex(R"([()])"), R"(\$&)"))))
            << out.text;
    }
    // Every goal above, whether asked for as "repo" or "Repo", is stored under the one dash key,
    // so the distinct list holds just that key.
    EXPECT_EQ(scalar(ledger_, "SELECT group_concat(project_key, ',') FROM (SELECT DISTINCT project_key FROM project_goals)"),
              dash_key(repo));
}

}  // namespace
