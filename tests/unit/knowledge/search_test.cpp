// knowledge_search: the query's terms, the command line and the reshaped answer.
#include <gtest/gtest.h>

#include "knowledge/search.hpp"

namespace {

using toolport::json;
using toolport::ToolOutput;
using Args = std::vector<std::string>;

// Each query goes through knowledge::search_terms and its term list is compared. Unquoted runs
// split on white space. A double quote opens a phrase that lasts to the next quote or to the end
// of input, and it joins onto any letters already begun. Phrases are trimmed, and empty or blank
// ones vanish.
TEST(SearchTerms, WordsPhrasesAndWhiteSpace) {
    const std::pair<std::string, Args> cases[] = {
        {R"(fs "audit log" policy)", {"fs", "audit log", "policy"}},
        {R"(ab"c d")", {"abc d"}},                   // a quote opened mid-word takes the word in
        {R"(x "open to the end)", {"x", "open to the end"}},
        {R"("a"b)", {"a", "b"}},                     // a closing quote ends the phrase
        {R"(" padded phrase " "" "   ")", {"padded phrase"}},
        {"\"\" \t\n", {}},
        {"", {}},
        {"tab\tline\nfeed\rcr\vvt\fff", {"tab", "line", "feed", "cr", "vt", "ff"}},
        // U+00A0, U+2003, U+3000 and U+0085 separate like a blank; inside quotes they stay.
        {"a\u00A0b\u2003c\u3000d\u0085e", {"a", "b", "c", "d", "e"}},
        {"\"a\u00A0b\"", {"a\u00A0b"}},
        // U+200B (zero width space) is not white space; multi-byte letters are kept whole.
        {"x\u200By äöü 日本", {"x\u200By", "äöü", "日本"}},
    };
    for (const auto& [query, terms] : cases) {
        // Tags any failure with its query, so the broken row can be picked out.
        SCOPED_TRACE(query);
        EXPECT_EQ(knowledge::search_terms(query), terms);
    }
}

// Each row shows the argument vector after "search" and the three terms. The limit is 15 when
// absent or when it is not a non-negative integer (negative, 7.5, "7"), 0 is raised to 1, and
// anything over 100 is sent as 100. Options follow in the fixed order --exact, --project, --kind,
// --since, whatever the key order. String values are trimmed, kind is passed even outside the
// schema's enum, exact counts only as JSON true, and blank or non-string values are dropped.
TEST(KnowledgeSearchCall, Table) {
    const Args base{"search", "fs", "audit log", "policy", "--json", "-n"};
    struct Case {
        const char* name;
        json args;
        Args tail;  // after the terms
    };
    // One query serves every row, so the expected vector can always start with the same three
    // terms.
    const json query = R"(fs "audit log" policy)";
    const Case cases[] = {
        {"default limit", {{"query", query}}, {"--json", "-n", "15"}},
        {"limit 0 sends 1", {{"query", query}, {"limit", 0}}, {"--json", "-n", "1"}},
        {"limit 99 unchanged", {{"query", query}, {"limit", 99}}, {"--json", "-n", "99"}},
        {"limit 250 sends 100", {{"query", query}, {"limit", 250}}, {"--json", "-n", "100"}},
        {"huge limit", {{"query", query}, {"limit", 18446744073709551615ULL}}, {"--json", "-n", "100"}},
        {"negative limit", {{"query", query}, {"limit", -5}}, {"--json", "-n", "15"}},
        {"float limit", {{"query", query}, {"limit", 7.5}}, {"--json", "-n", "15"}},
        {"string limit", {{"query", query}, {"limit", "7"}}, {"--json", "-n", "15"}},
        {"exact only when true", {{"query", query}, {"exact", "true"}}, {"--json", "-n", "15"}},
        {"all options in order",
         {{"query", query}, {"since", " 14d "}, {"kind", "anything"}, {"project", "  wendle "}, {"exact", true}},
         {"--json", "-n", "15", "--exact", "--project", "wendle", "--kind", "anything", "--since", "14d"}},
        {"blank and mistyped options dropped", {{"query", query}, {"project", "   "}, {"kind", 3}},
         {"--json", "-n", "15"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = knowledge::knowledge_search_call(c.args);
        ASSERT_TRUE(call.has_value());
        Args expected{"search", "fs", "audit log", "policy"};
        // The expected vector is the fixed verb and terms followed by the row's tail.
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(call->args, expected);
        EXPECT_EQ(call->input, std::nullopt);
        // call->limit is 20 in every row, so it does not follow the tool's own limit argument,
        // which travels only as the -n value.
        EXPECT_EQ(call->limit, 20);
    }
}

TEST(KnowledgeSearchCall, NeedsAQuery) {
    // A blank query, a query of only empty or blank quoted phrases, a non-string query, a missing
    // key and a null argument value each leave no terms, so the call is refused with one fixed
    // message.
    const json cases[] = {{{"query", "   "}}, {{"query", "\"\" \" \""}}, {{"query", 5}}, json::object(), nullptr};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.dump());
        auto call = knowledge::knowledge_search_call(args);
        ASSERT_FALSE(call.has_value());
        EXPECT_EQ(call.error(), ToolOutput::failure("knowledge_search needs a query"));
    }
}

// shape_search turns a successful JSON answer into two-space indented text with sorted keys. It
// removes "text" only from objects directly inside a "hits" array. With "full" as JSON true, it
// returns the raw text untouched. Non-JSON text, a number beyond double range and an answer too
// deep to rewrite come back unchanged as success. Failures are unchanged, and an answer that would
// pass 16 MiB once indented becomes a failure.
TEST(ShapeSearch, Table) {
    // The 100000-deep nesting sits under "hits", so the answer is parsed but cannot be written out
    // again and is handed back as it came.
    const std::string deep_answer = R"({"hits":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // Forty hits nested 500 deep: 40 KB, some 20 MB once indented.
    const std::string hit = std::string(500, '[') + std::string(500, ']');
    std::string expanding = R"({"hits":[)" + hit;
    // Forty copies, joined with commas inside a hits array, keep the text valid JSON, so the
    // failure comes from size alone.
    for (int i = 1; i < 40; ++i) expanding += "," + hit;
    expanding += "]}";
    // This mixes an object with a text key, one holding only text (which becomes {}), a bare
    // string and an object with keys out of order. Removal touches only objects, and sorting
    // reaches nested keys.
    const std::string with_texts =
        R"({"total":2,"hits":[{"text":"long","snippet":"s","date":"2026-08-04"},{"text":"x"},"odd",{"b":1,"a":2}]})";
    struct Case {
        const char* name;
        ToolOutput result;
        json args;
        ToolOutput output;
    };
    const Case cases[] = {
        {"texts dropped, pretty with sorted keys", ToolOutput::success(with_texts), json::object(),
         ToolOutput::success("{\n  \"hits\": [\n    {\n      \"date\": \"2026-08-04\",\n      \"snippet\": \"s\"\n"
                             "    },\n    {},\n    \"odd\",\n    {\n      \"a\": 2,\n      \"b\": 1\n    }\n  ],\n"
                             "  \"total\": 2\n}")},
        {"full: byte for byte", ToolOutput::success(with_texts), {{"full", true}}, ToolOutput::success(with_texts)},
        {"full must be JSON true", ToolOutput::success(R"({"hits":[{"text":"t"}]})"), {{"full", "true"}},
         ToolOutput::success("{\n  \"hits\": [\n    {}\n  ]\n}")},
        {"no hits array: still pretty, nothing removed", ToolOutput::success(R"({"text":"t","hits":{"text":"t"}})"),
         json::object(), ToolOutput::success("{\n  \"hits\": {\n    \"text\": \"t\"\n  },\n  \"text\": \"t\"\n}")},
        {"a JSON array answer", ToolOutput::success("[1,2]"), json::object(), ToolOutput::success("[\n  1,\n  2\n]")},
        {"not JSON passes through as success", ToolOutput::success("no index yet"), json::object(),
         ToolOutput::success("no index yet")},
        {"a number too large for a double is not JSON here", ToolOutput::success("1E400"), json::object(),
         ToolOutput::success("1E400")},
        {"too deep to write out again: as it came", ToolOutput::success(deep_answer), json::object(),
         ToolOutput::success(deep_answer)},
        {"past the output cap once pretty", ToolOutput::success(expanding), json::object(),
         ToolOutput::failure("the answer would exceed the 16 MiB output cap once reformatted")},
        {"full: never reformatted", ToolOutput::success(expanding), {{"full", true}}, ToolOutput::success(expanding)},
        {"failure unchanged", ToolOutput::failure("wendle search timed out after 20s"), json::object(),
         ToolOutput::failure("wendle search timed out after 20s")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(knowledge::shape_search(c.result, c.args), c.output);
    }
}

TEST(KnowledgeSchemas, Search) {
    const auto tool = knowledge::tool_knowledge_search();
    // The schema is compared after parsing, so the literal's whitespace does not matter, but every
    // property, description and enum entry must match.
    EXPECT_EQ(tool.input_schema, json::parse(R"j({"type":"object","required":["query"],"properties":{
        "query":{"type":"string","description":"words to search for; each is ranked independently, \"quote a phrase\" to match it whole"},
        "project":{"type":"string","description":"restrict to one project folder (e.g. 'wendle', 'LumafinOS'); omit to search all"},
        "kind":{"type":"string","description":"restrict to one document kind; 'overview' is the maintained brief",
                "enum":["overview","progress","plan","research","brainstorm","other"]},
        "since":{"type":"string","description":"only entries written within this window, e.g. '14d' or '36h'"},
        "limit":{"type":"integer","description":"max hits (default 15)"},
        "exact":{"type":"boolean","description":"disable fuzzy matching — only literal substrings count (default false)"},
        "full":{"type":"boolean","description":"return each matching entry in full rather than a snippet; entries run to ~3k characters, so leave off unless a snippet proved too short (default false)"}}})j"));
}

}  // namespace
