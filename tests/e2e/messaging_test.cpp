// The schedule, chat-channel, door and fleet-message tools through the real
// binary, against the recording stub standing in for the companion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"

using e2e::json;

namespace {

using Args = std::vector<std::string>;

// These tests share the server, so the stub's call log builds up across them.
class MessagingTools : public e2e::SharedServer<MessagingTools> {
public:  // read by the shared base
    // Writes the node name before the tests run; cron_add later passes it as --node mac-e2e,
    // without the trailing newline.
    static void prepare(e2e::Server& server) {
        std::filesystem::create_directories(server.fleet_home() / "config");
        std::ofstream(server.fleet_home() / "config" / "node") << "mac-e2e\n";
    }

protected:
    // Runs the tool against a companion answering `reply`, and returns the
    // result with the one call the companion saw (none: empty args).
    static std::pair<e2e::CallResult, e2e::StubCall> call(const std::string& tool, const json& arguments,
                                                          const e2e::StubReply& reply) {
        // Sets the reply first, so the run this call may cause answers with it.
        server_->stub("wendle", reply);
        // The log also holds earlier tests' calls, so a run shows up only as the count growing
        // past this mark.
        const auto before = server_->calls("wendle").size();
        auto result = server_->call(tool, arguments);
        auto calls = server_->calls("wendle");
        // A tool call may run the companion at most once.
        EXPECT_LE(calls.size(), before + 1);
        // An empty StubCall means nothing ran; the refusal test relies on its empty args.
        return {result, calls.size() > before ? calls.back() : e2e::StubCall{}};
    }
};


// Two JSON lines around one that is not; the recent tools keep only the JSON ones.
const std::string three_lines = "{\"from\":\"42\",\"text\":\"hi\"}\nnot json\n{\"from\":\"7\",\"text\":\"yo\"}\n";
// The answer those three lines must yield: the two objects under messages, in order.
const std::string collected = R"({"messages":[{"from":"42","text":"hi"},{"from":"7","text":"yo"}]})";

TEST_F(MessagingTools, EachToolRunsItsCommandAndAnswers) {
    struct Case {
        const char* tool;
        json arguments;
        std::string out;  // what the companion prints
        Args args;        // what it was given
        // What the companion read on standard input; empty when nothing was piped.
        std::string input;
        std::string text;  // the tool's answer
    };
    // Leading spaces, quotes, shell substitution syntax, non-ASCII and a trailing --from z: on
    // standard input none of it is expanded or taken as options.
    const std::string body = "  multi\nline 'body' \"$(x)\" ünï — 🚀 --from z\n";
    // cron_set sends the body verbatim after --task -, while fleet_msg trims it and passes from
    // untrimmed. fleet_msg answers "sent" when the companion prints nothing. whatsapp_send trims
    // both fields and adds --provider web.
    const Case cases[] = {
        {"cron_list", {{"ignored", 1}}, "[{\"name\":\"n\"}]\n", {"cron", "list", "--json"}, "", "[{\"name\":\"n\"}]"},
        {"cron_show", {{"schedule", " nightly "}}, "{}", {"cron", "show", "nightly", "--json"}, "", "{}"},
        {"cron_runs", {{"schedule", "S"}, {"limit", 5}}, "[]", {"cron", "runs", "S", "--limit", "5", "--json"}, "", "[]"},
        {"cron_add", {{"name", "n"}, {"every", "@daily"}, {"task", " t "}, {"as_todo", true}, {"tz", "UTC"}},
         "added n\n", {"cron", "add", "n", "--every", "@daily", "--task", "t", "--node", "mac-e2e", "--tz", "UTC", "--todo"},
         "", "added n"},
        {"cron_set", {{"schedule", "S"}, {"task", body}, {"criteria", "c"}}, "updated",
         {"cron", "set", "S", "--task", "-", "--criteria", "c"}, body, "updated"},
        {"cron_pause", {{"schedule", "S"}}, "paused", {"cron", "pause", "S"}, "", "paused"},
        {"cron_resume", {{"schedule", "S"}}, "resumed", {"cron", "resume", "S"}, "", "resumed"},
        {"cron_rm", {{"schedule", "S"}}, "", {"cron", "delete", "S"}, "", ""},
        {"fleet_msg", {{"to", "scout@peer"}, {"text", body}, {"from", " ops "}}, "",
         {"msg", "scout@peer", "--from", " ops "}, "multi\nline 'body' \"$(x)\" ünï — 🚀 --from z", "sent"},
        {"fleet_msg", {{"to", "scout"}, {"text", "hi"}}, "queued m-9\n", {"msg", "scout"}, "hi", "queued m-9"},
        {"fleet_inbox", json::object(), "[]", {"inbox", "--json", "--peek"}, "", "[]"},
        {"fleet_inbox", {{"peek", false}, {"all", true}, {"agent", "scout"}}, "[1]",
         {"inbox", "--json", "--all", "--agent", "scout"}, "", "[1]"},
        {"whatsapp_send", {{"to", " 07700 "}, {"text", " hi "}}, "3EB0AB\n",
         {"whatsapp", "send", "07700", "hi", "--provider", "web"}, "", "3EB0AB"},
        {"whatsapp_recent", {{"identity", " work "}, {"allowed", true}}, three_lines,
         {"whatsapp", "recent", "20", "--json", "--as", "work", "--allowed"}, "", collected},
        {"telegram_send", {{"to", "@chan"}, {"text", "hello"}}, "ok", {"telegram", "send", "@chan", "hello"}, "", "ok"},
        {"telegram_recent", {{"n", 200}, {"all", true}, {"allowed", true}}, three_lines,
         {"telegram", "recent", "200", "--json", "--all", "--allowed"}, "", collected},
        {"dingtalk_send", {{"to", "u1"}, {"text", "钉钉"}}, "ok", {"dingtalk", "send", "u1", "钉钉"}, "", "ok"},
        {"dingtalk_recent", {{"n", 0}}, "", {"dingtalk", "recent", "20", "--json"}, "", R"({"messages":[]})"},
        {"lark_send", {{"to", "ou_1"}, {"text", "hi"}}, "ok", {"lark", "send", "ou_1", "hi"}, "", "ok"},
        {"lark_recent", json::object(), three_lines, {"lark", "recent", "20", "--json"}, "", collected},
        {"wecom_send", {{"to", "zhang"}, {"text", "hi"}}, "ok", {"wecom", "send", "zhang", "hi"}, "", "ok"},
        {"wecom_recent", {{"n", 150}, {"all", true}}, three_lines, {"wecom", "recent", "150", "--json", "--all"}, "",
         collected},
    };
    // Each tool runs against a stub that prints only c.out, and its answer, argv and stdin must
    // all match.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        auto [result, seen] = call(c.tool, c.arguments, {.out = c.out});
        EXPECT_FALSE(result.is_error);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(seen.args, c.args);
        EXPECT_EQ(seen.input, c.input);
    }
}

// Each row must fail with its exact text before the companion runs. Blank text counts as missing,
// and null arguments lack a schedule. A bare "-" is refused where wendle would read standard
// input, and a leading '-' is refused where it could pass for an option.
TEST_F(MessagingTools, RefusalsRunNothing) {
    const std::tuple<const char*, json, std::string> cases[] = {
        {"cron_show", {{"schedule", "  "}}, "schedule is required"},
        {"cron_rm", nullptr, "schedule is required"},
        {"cron_add", {{"name", "n"}, {"task", "t"}}, "every is required"},
        {"cron_set", {{"schedule", "S"}}, "nothing to set — pass task and/or criteria"},
        {"fleet_msg", {{"to", "a"}, {"text", " "}}, "text is required"},
        {"telegram_send", {{"to", 42}, {"text", "hi"}}, "to and text are required"},
        {"whatsapp_send", {{"to", "07"}}, "to and text are required"},
        {"dingtalk_send", {{"to", "u1"}, {"text", "   "}}, "to and text are required"},
        // Texts of the caller's that the companion would read as something else.
        {"fleet_msg", {{"to", "a"}, {"text", "hi"}, {"from", "-"}},
         "refused: from is '-', which wendle reads as standard input; nothing was run"},
        {"cron_set", {{"schedule", "S"}, {"task", "t"}, {"criteria", "-"}},
         "refused: criteria is '-', which wendle reads as standard input; nothing was run"},
        {"cron_add", {{"name", "--help"}, {"every", "@daily"}, {"task", "t"}},
         "refused: name begins with '-', so wendle could take it for an option; nothing was run"},
        {"telegram_send", {{"to", "42"}, {"text", "-1 for the plan"}},
         "refused: text begins with '-', so wendle could take it for an option; nothing was run"},
    };
    for (const auto& [tool, arguments, text] : cases) {
        SCOPED_TRACE(tool);
        // The stub would print "should not run", so any run would appear in the log.
        auto [result, seen] = call(tool, arguments, {.out = "should not run"});
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, text);
        // No companion call was recorded.
        EXPECT_TRUE(seen.args.empty());
    }
}

// The runner's failure texts are the tools' answers, unchanged; a read that
// fails is not collected.
TEST_F(MessagingTools, CompanionFailuresSurfaceUnchanged) {
    // With no stderr, the text is the command line and exit status; fleet_msg's b is absent
    // because the text travels on stdin. Otherwise the trimmed stderr is the text, and
    // telegram_recent's {} on stdout is not collected.
    const std::tuple<const char*, json, e2e::StubReply, std::string> cases[] = {
        {"cron_add", {{"name", "n"}, {"every", "x"}, {"task", "t"}}, {.exit_code = 2},
         "wendle cron add n --every x --task t --node mac-e2e exited exit status: 2"},
        {"telegram_recent", json::object(), {.out = "{}", .err = " 403 Forbidden \n", .exit_code = 1}, "403 Forbidden"},
        {"fleet_msg", {{"to", "a"}, {"text", "b"}}, {.exit_code = 3}, "wendle msg a exited exit status: 3"},
        {"fleet_inbox", json::object(), {.err = "ledger locked", .exit_code = 1}, "ledger locked"},
        {"lark_send", {{"to", "a"}, {"text", "b"}}, {.err = "door not configured", .exit_code = 4}, "door not configured"},
    };
    // Every failing run is an error whatever the tool; only the text differs.
    for (const auto& [tool, arguments, reply, text] : cases) {
        SCOPED_TRACE(tool);
        auto [result, seen] = call(tool, arguments, reply);
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, text);
    }
}

// Bodies larger than a pipe's buffer still travel whole on standard input
// (kept last: the stub's log grows by them).
TEST_F(MessagingTools, LargeBodiesRideStdin) {
    // 70000 bytes, sent through fleet_msg on stdin and through cron_set as --task -.
    const std::string big(70000, 'b');
    // With an empty reply, fleet_msg still answers sent, and the body never appears in the argv.
    auto [sent, msg] = call("fleet_msg", {{"to", "scout"}, {"text", big}}, {});
    EXPECT_EQ(sent.text, "sent");
    EXPECT_EQ(msg.args, (Args{"msg", "scout"}));
    EXPECT_EQ(msg.input, big);
    auto [set, task] = call("cron_set", {{"schedule", "S"}, {"task", big}}, {.out = "ok"});
    EXPECT_EQ(set.text, "ok");
    EXPECT_EQ(task.args, (Args{"cron", "set", "S", "--task", "-"}));
    EXPECT_EQ(task.input, big);
}

}  // namespace
