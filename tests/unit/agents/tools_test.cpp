/*
 * Checks the pure builders behind the agent launch and sessions tools, and the records those tools
 * publish. The table tests map each JSON argument object either to the exact fleet::Call expected
 * or to the exact refusal text. An expected Call names the companion program, the argument list,
 * no standard input and the tool's own time limit. The record test compares the name, the
 * description and the compact dump of the input schema as whole strings, so any rewording in a
 * tool must be copied here. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include "agents/launch.hpp"
#include "agents/sessions.hpp"

namespace {

using toolport::json;
using Args = std::vector<std::string>;

TEST(LaunchArgs, Table) {
    // A case that sets argv expects success with that list; a case with argv left as nullopt
    // expects the refusal text instead.
    struct Case {
        const char* name;
        json args;
        std::optional<Args> argv;
        std::string refusal;
    };
    // Traced through the cases, cwd and brief are trimmed and must be non-blank strings, and cwd
    // is judged first. So brief "" with no cwd, a non-object and null all report cwd. Provider and
    // model follow "--json" only when they are strings, in that order, untrimmed and even when
    // empty.
    const Case cases[] = {
        {"minimal: exactly six arguments", {{"cwd", "/src/app"}, {"brief", "fix the build"}},
         Args{"launch", "--cwd", "/src/app", "--brief", "fix the build", "--json"}, ""},
        {"cwd and brief are trimmed", {{"cwd", "  /src/app \t"}, {"brief", "\n do it \n"}},
         Args{"launch", "--cwd", "/src/app", "--brief", "do it", "--json"}, ""},
        {"provider and model as given", {{"cwd", "/a"}, {"brief", "b"}, {"provider", " glm "}, {"model", "m-1"}},
         Args{"launch", "--cwd", "/a", "--brief", "b", "--json", "--provider", " glm ", "--model", "m-1"}, ""},
        {"empty provider is still passed", {{"cwd", "/a"}, {"brief", "b"}, {"provider", ""}},
         Args{"launch", "--cwd", "/a", "--brief", "b", "--json", "--provider", ""}, ""},
        {"provider of another type is ignored", {{"cwd", "/a"}, {"brief", "b"}, {"provider", 3}, {"model", nullptr}},
         Args{"launch", "--cwd", "/a", "--brief", "b", "--json"}, ""},
        {"model alone", {{"cwd", "/a"}, {"brief", "b"}, {"model", "opus"}},
         Args{"launch", "--cwd", "/a", "--brief", "b", "--json", "--model", "opus"}, ""},
        {"blank brief", {{"cwd", "/a"}, {"brief", "   "}}, std::nullopt, "brief is required"},
        {"missing cwd is named first", {{"brief", ""}}, std::nullopt, "cwd is required"},
        {"cwd of another type", {{"cwd", 7}, {"brief", "b"}}, std::nullopt, "cwd is required"},
        {"arguments that are not an object", json::array({"/a", "b"}), std::nullopt, "cwd is required"},
        {"null arguments", nullptr, std::nullopt, "cwd is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = agents::launch_call(c.args);
        if (c.argv) {
            // An ASSERT failure ends the whole test and skips the later cases, so the Call below
            // is never read from a refusal. The streamed error text shows which refusal came back.
            ASSERT_TRUE(call.has_value()) << call.error().text;
            // The whole Call is compared: the companion's address, the argument list, nullopt for
            // standard input, and launch_limit_seconds. The extra parentheses keep the commas
            // inside the braces from splitting the macro's arguments.
            EXPECT_EQ(*call, (fleet::Call{&fleet::companion, *c.argv, std::nullopt, agents::launch_limit_seconds}));
        } else {
            ASSERT_FALSE(call.has_value());
            // The refusal must equal ToolOutput::failure of the text exactly, not merely contain
            // it.
            EXPECT_EQ(call.error(), toolport::ToolOutput::failure(c.refusal));
        }
    }
}

// sessions_call returns a Call without a refusal path, so it is compared directly. Only a boolean
// true adds "--all", before "--json". The string "true", the number 1, false, an empty object and
// null all leave it out.
TEST(SessionsArgs, Table) {
    const std::pair<json, Args> cases[] = {
        {json::object(), Args{"sessions", "--json"}},
        {{{"all", true}}, Args{"sessions", "--all", "--json"}},
        {{{"all", false}}, Args{"sessions", "--json"}},
        {{{"all", "true"}}, Args{"sessions", "--json"}},
        {{{"all", 1}}, Args{"sessions", "--json"}},
        {nullptr, Args{"sessions", "--json"}},
    };
    for (const auto& [args, argv] : cases) {
        // These cases carry no names, so the dumped arguments label a failing case.
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(agents::sessions_call(args),
                  (fleet::Call{&fleet::companion, argv, std::nullopt, agents::sessions_limit_seconds}));
    }
}

TEST(AgentTools, Records) {
    auto launch = agents::tool_agent_launch();
    EXPECT_EQ(launch.name, "agent_launch");
    EXPECT_EQ(launch.description,
              "MUTATES + SPENDS: open a wezterm pane and start a REAL agent session with a brief (wendle launch). The "
              "session runs autonomously and bills its provider — confirm the brief and cwd with the user first. "
              "Complements the goal-only work_file(launch) path.");
    // The expected text lists the keys alphabetically and puts "required" after "properties", so
    // the dump must yield exactly that order for the test to pass.
    EXPECT_EQ(toolport::dump(launch.input_schema),
              R"j({"properties":{"brief":{"type":"string"},"cwd":{"description":"directory the agent works in (absolute)","type":"string"},)j"
              R"j("model":{"description":"default: the provider's capable model (opus for claude)","type":"string"},)j"
              R"j("provider":{"description":"claude (default) | glm | qwen | deepseek | vertex | nemo","type":"string"}},)j"
              R"j("required":["cwd","brief"],"type":"object"})j");

    auto sessions = agents::tool_sessions();
    EXPECT_EQ(sessions.name, "sessions");
    EXPECT_EQ(sessions.description,
              "Live agent sessions across the fleet: [{node, name, project, cwd, status: idle|busy, pid, title, ...}]. "
              "The dispatch-observability surface — after filing work with launch:true, a busy session in that project "
              "confirms the agent is alive and working. Set all:true to include stale/exited sessions.");
    // This schema has no "required" list because "all" is the only argument and it is optional.
    EXPECT_EQ(toolport::dump(sessions.input_schema),
              R"j({"properties":{"all":{"description":"include stale/exited sessions","type":"boolean"}},"type":"object"})j");
}

}  // namespace
