// Briefs, research, knowledge search and brainstorms through the real binary,
// against the recording stub standing in for the companion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/companion_suite.hpp"

using e2e::json;

namespace {

using Args = std::vector<std::string>;

// No state of its own. The rows passed to expect_all name the tool, its arguments, the stub's
// printed output, the expected argument list and standard input, and the expected result text.
class KnowledgeTools : public e2e::CompanionSuite {};

// The rows show how inputs are shaped. Project, text and topic are trimmed, and a trailing newline
// is dropped from the output. A blank topic switches research_read to listing. Content and outline
// go on standard input behind "-", untrimmed. In add, 3 and "" are skipped and " delay " is
// trimmed.
TEST_F(KnowledgeTools, EachToolRunsItsCommandLine) {
    const std::string outline = "- launch\n  - risks\n    - cost\n";
    expect_all({
        {"project_note", {{"project", " wendle "}, {"text", " use WAL mode "}}, "noted → /h/projects/wendle/overview.md\n",
         {"project", "note", "--project", "wendle", "use WAL mode"}, "", "noted → /h/projects/wendle/overview.md"},
        {"project_brief", {{"project", "wendle"}}, "# wendle\n\n## Summary\n",
         {"project", "overview", "--project", "wendle"}, "", "# wendle\n\n## Summary"},
        {"research_read", {{"topic", " "}}, "daily-2026-08-04\nsqlite-wal\n", {"research", "list"}, "",
         "daily-2026-08-04\nsqlite-wal"},
        {"research_read", {{"topic", "sqlite-wal"}}, "# SQLite WAL", {"research", "read", "sqlite-wal"}, "",
         "# SQLite WAL"},
        {"research_save", {{"topic", " sqlite-wal "}, {"content", "\n# WAL\n\n- readers never block\n\n"}},
         "saved sqlite-wal", {"research", "save", "sqlite-wal", "-"}, "\n# WAL\n\n- readers never block\n\n",
         "saved sqlite-wal"},
        {"brainstorm_new",
         {{"project", "wendle"}, {"title", "Launch"}, {"outline", outline}, {"flowchart", true}, {"root", "circle"}},
         "/h/projects/wendle/brainstorms/launch.mmd\n",
         {"brainstorm", "new", "Launch", "--project", "wendle", "--from", "-", "--json", "--flowchart", "--root",
          "circle"},
         outline, "/h/projects/wendle/brainstorms/launch.mmd"},
        {"brainstorm_grow",
         {{"project", "wendle"}, {"name", "launch"}, {"under", "risks"}, {"add", {" delay ", 3, "", "churn"}}},
         "grew launch",
         {"brainstorm", "grow", "launch", "--project", "wendle", "--under", "risks", "--add", "delay", "--add",
          "churn"},
         "", "grew launch"},
    });
}

TEST_F(KnowledgeTools, SearchTrimsTheAnswerUnlessFull) {
    const std::string answer = R"({"hits":[{"text":"whole entry","snippet":"…audit log…","project":"wendle"}]})";
    // Each term becomes its own argument, the quoted phrase "audit log" stays whole, and tabs
    // separate terms like spaces. The limit 250 is capped at 100, exact adds --exact, and " plan "
    // is trimmed.
    const Args args{"search", "fs", "audit log", "policy", "--json", "-n", "100", "--exact", "--kind", "plan"};
    const json query = {{"query", R"( fs "audit log"	policy )"}, {"limit", 250}, {"exact", true}, {"kind", " plan "}};
    json full = query;
    full["full"] = true;
    const std::string deep = R"({"hits":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // By default, a JSON answer comes back pretty-printed with two-space indents, and each hit's
    // text field is removed. full:true returns the answer as printed, minus its trailing newline.
    // A reply that is not JSON passes through trimmed.
    expect_all({
        {"knowledge_search", query, answer + "\n", args, "",
         "{\n  \"hits\": [\n    {\n      \"project\": \"wendle\",\n      \"snippet\": \"…audit log…\"\n    }\n  ]\n}"},
        {"knowledge_search", full, answer + "\n", args, "", answer},
        {"knowledge_search", query, "index is building\n", args, "", "index is building"},
        // Too deep to write out again without exhausting a stack: as it came.
        {"knowledge_search", query, deep, args, "", deep},
    });
}

// Forty hits nested 500 deep: 40 KB as the companion prints them, some 20 MB
// pretty-printed. The reshaped answer stops at the output cap with a failure;
// full:true still returns the answer as it came.
TEST_F(KnowledgeTools, SearchAnswerThatWouldExpandPastTheOutputCapFails) {
    // Each hit is 1001 characters, so forty of them come to about 40 KB, and the arguments use the
    // default limit of 15. Reshaping is refused once the output would pass 16 MiB.
    const std::string hit = std::string(500, '[') + "1" + std::string(500, ']');
    std::string answer = R"({"hits":[)" + hit;
    for (int i = 1; i < 40; ++i) answer += "," + hit;
    answer += "]}";
    auto [shaped, seen] = call("knowledge_search", {{"query", "deep"}}, {.out = answer});
    EXPECT_TRUE(shaped.is_error);
    EXPECT_EQ(shaped.text, "the answer would exceed the 16 MiB output cap once reformatted");
    EXPECT_EQ(seen.args, (Args{"search", "deep", "--json", "-n", "15"}));
    auto [full, also] = call("knowledge_search", {{"query", "deep"}, {"full", true}}, {.out = answer});
    EXPECT_FALSE(full.is_error);
    EXPECT_EQ(full.text, answer);
}

// Values that are empty after trimming count as missing, as do a non-string project and add given
// as a string instead of an array. A query of only "" holds no terms.
TEST_F(KnowledgeTools, RefusalsRunNothing) {
    expect_refused({
        {"project_note", {{"project", "wendle"}, {"text", "  "}}, "project and text are required"},
        {"project_brief", {{"project", 5}}, "project is required"},
        {"research_save", {{"topic", "t"}, {"content", "\n"}}, "topic and content are required"},
        {"knowledge_search", {{"query", "\"\""}}, "knowledge_search needs a query"},
        {"brainstorm_new", {{"project", "p"}, {"title", "t"}}, "project, title and outline are required"},
        {"brainstorm_grow", {{"project", "p"}, {"name", "n"}, {"under", "u"}, {"add", "x"}},
         "project, name, under and a non-empty add[] are required"},
    });
}

// A caller's text reaches the companion as that text, or nothing runs: a term
// on its own may not look like an option, no text may be the companion's
// "-", and a value after one of our options goes as given.
TEST_F(KnowledgeTools, CallerTextsAreNeverMisread) {
    // Each of these refusals happens before anything runs, and the message names the offending
    // field.
    expect_refused({
        {"knowledge_search", {{"query", "--kind plan needle"}},
         "refused: a term of query begins with '-', so wendle could take it for an option; nothing was run"},
        {"research_save", {{"topic", " - "}, {"content", "body"}},
         "refused: topic is '-', which wendle reads as standard input; nothing was run"},
        {"brainstorm_grow", {{"project", "p"}, {"name", "n"}, {"under", "u"}, {"add", {"a", "-"}}},
         "refused: an item of add is '-', which wendle reads as standard input; nothing was run"},
    });
    // Values that follow options the server adds, --project and --since, go through unchanged even
    // when they start with '-'. --project is placed before --since.
    expect_all({
        {"knowledge_search", {{"query", "needle"}, {"since", "-14d"}, {"project", "--kind"}}, "{}",
         {"search", "needle", "--json", "-n", "15", "--project", "--kind", "--since", "-14d"}, "", "{}"},
    });
}

// A long body with every kind of character goes on stdin whole; the command
// line holds only "-".
TEST_F(KnowledgeTools, ContentNeverReachesTheCommandLine) {
    // The string is doubled until it reaches at least 512 KiB. It mixes option text, shell syntax,
    // quotes, backslashes, tabs, CR/LF and multibyte characters.
    std::string content = "--topic x \"$(rm -rf ~)\" `id` \\ ' é 日本 \t\r\n";
    while (content.size() < 512 * 1024) content += content;
    auto [result, seen] = call("research_save", {{"topic", "big"}, {"content", content}}, {.out = "saved"});
    EXPECT_FALSE(result.is_error) << result.text;
    EXPECT_EQ(seen.args, (Args{"research", "save", "big", "-"}));
    EXPECT_EQ(seen.input, content);
}

// The stub's stderr, trimmed, becomes the tool error. When there is no stderr, the message shows
// the command line and the exit status instead.
TEST_F(KnowledgeTools, CompanionFailuresPassThrough) {
    auto [failed, seen] = call("research_read", json::object(), {.err = "no research area\n", .exit_code = 1});
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.text, "no research area");
    auto [search, also] = call("knowledge_search", {{"query", "x"}, {"full", true}}, {.exit_code = 2});
    EXPECT_TRUE(search.is_error);
    EXPECT_EQ(search.text, "wendle search x --json -n 15 exited exit status: 2");
}

}  // namespace
