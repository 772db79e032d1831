// The command lines of the briefs, research and brainstorm tools, and their
// refusals: tables of arguments against the call or the refusal text.
#include <gtest/gtest.h>

#include "knowledge/brainstorm.hpp"
#include "knowledge/briefs.hpp"
#include "knowledge/research.hpp"
#include "unit/fleet/call_cases.hpp"

namespace {

using toolport::json;
using toolport::ToolOutput;
using Args = std::vector<std::string>;

using Case = testing_support::CallCase;
using testing_support::check_call;

// Every accepted row expects this value in its fourth field. Refusing rows expect 0 there, an
// empty command line and no stdin.
constexpr long limit = 20;

// project and text are trimmed of spaces, tabs and newlines before they go on the command line.
// Text that is blank after trimming, a missing project, or a project that is not a string all get
// the one shared refusal.
TEST(BriefCalls, ProjectNote) {
    const Case cases[] = {
        {"both trimmed", {{"project", " wendle "}, {"text", "\tuse WAL\n"}},
         {"project", "note", "--project", "wendle", "use WAL"}, limit, std::nullopt},
        {"blank text", {{"project", "wendle"}, {"text", "   "}}, {}, 0, std::nullopt, "project and text are required"},
        {"missing project", {{"text", "fact"}}, {}, 0, std::nullopt, "project and text are required"},
        {"project of another type", {{"project", 3}, {"text", "fact"}}, {}, 0, std::nullopt, "project and text are required"},
    };
    for (const auto& c : cases) check_call(knowledge::project_note_call, c);
}

// Only a string project that is non-blank after trimming is accepted. A number, a blank string and
// null in place of the whole argument object are refused alike.
TEST(BriefCalls, ProjectBrief) {
    const Case cases[] = {
        {"trimmed", {{"project", " wendle\n"}}, {"project", "overview", "--project", "wendle"}, limit, std::nullopt},
        {"a number", {{"project", 7}}, {}, 0, std::nullopt, "project is required"},
        {"blank", {{"project", " "}}, {}, 0, std::nullopt, "project is required"},
        {"null arguments", nullptr, {}, 0, std::nullopt, "project is required"},
    };
    for (const auto& c : cases) check_call(knowledge::project_brief_call, c);
}

// The topic picks the command. A non-blank string topic, trimmed, reads that topic, while a blank,
// absent or non-string topic lists topics instead of being refused.
TEST(ResearchCalls, Read) {
    const Case cases[] = {
        {"a topic, trimmed", {{"topic", " daily-2026-08-04 "}}, {"research", "read", "daily-2026-08-04"}, limit, std::nullopt},
        {"blank topic lists", {{"topic", "  "}}, {"research", "list"}, limit, std::nullopt},
        {"no topic lists", json::object(), {"research", "list"}, limit, std::nullopt},
        {"topic of another type lists", {{"topic", true}}, {"research", "list"}, limit, std::nullopt},
    };
    for (const auto& c : cases) check_call(knowledge::research_read_call, c);
}

// The body never enters the argument list: the command line ends in - and the body is expected on
// stdin, so text such as --help cannot act as an option. Only the topic is trimmed. Content is
// sent untrimmed, yet content that is blank after trimming is refused.
TEST(ResearchCalls, SaveSendsTheContentOnStdin) {
    // Leading and trailing blank lines, quotes, an option-like word, command substitution and
    // backticks, so the test shows the body arrives byte for byte.
    const std::string content = "\n\n# Findings\n\n- \"quoted\" --flag $(x) `y`\n\n";
    const Case cases[] = {
        {"content untouched, topic trimmed", {{"topic", " sqlite-wal "}, {"content", content}},
         {"research", "save", "sqlite-wal", "-"}, limit, content},
        {"content that looks like an option", {{"topic", "t"}, {"content", "--help"}},
         {"research", "save", "t", "-"}, limit, "--help"},
        {"blank content", {{"topic", "t"}, {"content", " \n "}}, {}, 0, std::nullopt, "topic and content are required"},
        {"blank topic", {{"topic", " "}, {"content", "x"}}, {}, 0, std::nullopt, "topic and content are required"},
        {"content of another type", {{"topic", "t"}, {"content", 1}}, {}, 0, std::nullopt, "topic and content are required"},
    };
    for (const auto& c : cases) check_call(knowledge::research_save_call, c);
}

TEST(BrainstormCalls, New) {
    const std::string outline = "- central idea\n  - a branch\n";
    // Every accepted row starts from this command line; the outline always travels on stdin, named
    // by --from -.
    const Args base{"brainstorm", "new", "Launch plan", "--project", "wendle", "--from", "-", "--json"};
    // Builds the expected command line for rows with extra options by appending them after base,
    // the position they are expected in.
    const auto with = [&](Args tail) {
        Args argv = base;
        argv.insert(argv.end(), tail.begin(), tail.end());
        return argv;
    };
    // Only a JSON boolean true adds --flowchart. root is passed untrimmed and is not checked
    // against the schema's three shapes, and a non-string root is dropped. Title and project are
    // trimmed, but the outline is not.
    const Case cases[] = {
        {"title and project trimmed, outline as given",
         {{"project", " wendle "}, {"title", " Launch plan "}, {"outline", outline}}, base, limit, outline},
        {"flowchart and a root outside the three",
         {{"project", "wendle"}, {"title", "Launch plan"}, {"outline", outline}, {"flowchart", true}, {"root", " hex"}},
         with({"--flowchart", "--root", " hex"}), limit, outline},
        {"flowchart as a string is ignored",
         {{"project", "wendle"}, {"title", "Launch plan"}, {"outline", outline}, {"flowchart", "true"}, {"root", 1}},
         base, limit, outline},
        {"blank outline", {{"project", "wendle"}, {"title", "t"}, {"outline", "\n  \n"}}, {}, 0,
         std::nullopt, "project, title and outline are required"},
        {"missing title", {{"project", "wendle"}, {"outline", outline}}, {}, 0, std::nullopt, "project, title and outline are required"},
    };
    for (const auto& c : cases) check_call(knowledge::brainstorm_new_call, c);
}

TEST(BrainstormCalls, Grow) {
    // Every field is padded so the rows show trimming; with_add swaps only the add value.
    const json base = {{"project", " wendle "}, {"name", " launch "}, {"under", " Risks "}};
    const auto with_add = [&](json add) {
        json args = base;
        args["add"] = std::move(add);
        return args;
    };
    const std::string refusal = "project, name, under and a non-empty add[] are required";
    // Items in add are filtered: blank strings and non-strings are dropped, and the rest are
    // trimmed, each becoming its own --add in array order. These get the same refusal: add given
    // as a plain string, an array with nothing left after filtering, and a blank under.
    const Case cases[] = {
        {"blank and non-string items dropped", with_add(json::array({"  ", 3, " cost overrun "})),
         {"brainstorm", "grow", "launch", "--project", "wendle", "--under", "Risks", "--add", "cost overrun"},
         limit, std::nullopt},
        {"items in order", with_add(json::array({"a", "b"})),
         {"brainstorm", "grow", "launch", "--project", "wendle", "--under", "Risks", "--add", "a", "--add", "b"},
         limit, std::nullopt},
        {"add as a single string", with_add("cost overrun"), {}, 0, std::nullopt, refusal},
        {"no item left", with_add(json::array({"", nullptr})), {}, 0, std::nullopt, refusal},
        {"blank under", {{"project", "p"}, {"name", "n"}, {"under", " "}, {"add", {"a"}}}, {}, 0, std::nullopt, refusal},
    };
    for (const auto& c : cases) check_call(knowledge::brainstorm_grow_call, c);
}

// Each tool's input schema is dumped and compared as exact text, so key order, descriptions, the
// enum and the required lists are all pinned. The expected keys sort alphabetically at every
// level. research_read alone has no required list, matching its read-or-list behaviour above.
TEST(KnowledgeSchemas, BriefsResearchBrainstorms) {
    // In the outline description the raw text \\n is the JSON escape for a backslash followed by
    // n. The description therefore holds those two characters rather than line breaks.
    const std::pair<toolport::Tool, std::string> cases[] = {
        {knowledge::tool_project_note(),
         R"j({"properties":{"project":{"description":"plain project name, e.g. 'wendle'","type":"string"},)j"
         R"j("text":{"description":"the durable fact to append","type":"string"}},"required":["project","text"],)j"
         R"j("type":"object"})j"},
        {knowledge::tool_project_brief(),
         R"j({"properties":{"project":{"description":"plain project name, e.g. 'wendle'","type":"string"}},)j"
         R"j("required":["project"],"type":"object"})j"},
        {knowledge::tool_research_read(),
         R"j({"properties":{"topic":{"description":"topic slug; omit to list topics","type":"string"}},)j"
         R"j("type":"object"})j"},
        {knowledge::tool_research_save(),
         R"j({"properties":{"content":{"description":"markdown body","type":"string"},)j"
         R"j("topic":{"description":"kebab-case topic slug","type":"string"}},"required":["topic","content"],)j"
         R"j("type":"object"})j"},
        {knowledge::tool_brainstorm_new(),
         R"j({"properties":{"flowchart":{"description":"draw a flowchart instead of a mind map (older renderers, or )j"
         R"j(when an idea belongs under two branches)","type":"boolean"},"outline":{"description":"indented list, )j"
         R"j(e.g. '- central idea\\n  - a branch\\n    - a branch off that\\n  - another branch'","type":"string"},)j"
         R"j("project":{"description":"plain project name, e.g. 'wendle'","type":"string"},"root":{"description":)j"
         R"j("shape of the central idea (default cloud)","enum":["cloud","circle","square"],"type":"string"},)j"
         R"j("title":{"description":"the brainstorm's title","type":"string"}},)j"
         R"j("required":["project","title","outline"],"type":"object"})j"},
        {knowledge::tool_brainstorm_grow(),
         R"j({"properties":{"add":{"description":"new thoughts to attach under it","items":{"type":"string"},)j"
         R"j("type":"array"},"name":{"description":"brainstorm filename stem, or a unique part of it",)j"
         R"j("type":"string"},"project":{"description":"plain project name","type":"string"},"under":)j"
         R"j({"description":"exact text of the thought to branch from","type":"string"}},)j"
         R"j("required":["project","name","under","add"],"type":"object"})j"},
    };
    for (const auto& [tool, schema] : cases) {
        SCOPED_TRACE(tool.name);
        // Only input_schema is compared here; the trace names the tool so a failing row is
        // identifiable.
        EXPECT_EQ(toolport::dump(tool.input_schema), schema);
    }
}

}  // namespace
