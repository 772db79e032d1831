/*
 * Unit tests for messaging::fleet_msg_call, fleet_msg_answer and fleet_inbox_call. Each table of
 * JSON arguments is run through the builder and compared either with an expected Call or with an
 * expected ToolOutput failure. SCOPED_TRACE labels each row so that a failing case is identified.
 */
#include <gtest/gtest.h>

#include "messaging/fleet_msg.hpp"

namespace {

using fleet::Call;
using toolport::json;
using toolport::ToolOutput;
using Args = std::vector<std::string>;

TEST(FleetMsg, Call) {
    // This body mixes a newline, quotes, a shell substitution, an option-like "--from" and
    // non-ASCII text. The second case expects it as the call's input byte for byte, neither
    // trimmed nor escaped.
    const std::string body = "line one\n'quoted' \"$(rm -rf /)\" --from x ünïcode";
    // "to" is trimmed into the argument list, and "text" is trimmed and becomes stdin. A non-blank
    // "from" follows --from untrimmed, and a blank one adds nothing. A 300000-character text is
    // still accepted, and every case expects a limit of 60.
    const std::pair<json, Call> cases[] = {
        {{{"to", " ops@peer "}, {"text", "  hi \n"}}, {&fleet::companion, Args{"msg", "ops@peer"}, "hi", 60}},
        {{{"to", "a"}, {"text", body}, {"from", " ops "}},
         {&fleet::companion, Args{"msg", "a", "--from", " ops "}, body, 60}},
        {{{"to", "a"}, {"text", "x"}, {"from", "  "}}, {&fleet::companion, Args{"msg", "a"}, "x", 60}},
        {{{"to", "a"}, {"text", std::string(300000, 'z')}},
         {&fleet::companion, Args{"msg", "a"}, std::string(300000, 'z'), 60}},
    };
    for (const auto& [args, call] : cases) {
        // The last argument is the recipient, or the from value when one is given.
        SCOPED_TRACE(call.args.back());
        auto built = messaging::fleet_msg_call(args);
        ASSERT_TRUE(built.has_value()) << built.error().text;
        EXPECT_EQ(*built, call);
    }
}

TEST(FleetMsg, Refusals) {
    // Null arguments give "to is required", the same as a missing to. So the recipient is checked
    // before the text.
    const std::pair<json, std::string> cases[] = {
        {{{"text", "hi"}}, "to is required"},
        {{{"to", "a"}, {"text", "  "}}, "text is required"},
        {nullptr, "to is required"},
    };
    for (const auto& [args, refusal] : cases) {
        SCOPED_TRACE(args.dump());
        auto built = messaging::fleet_msg_call(args);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), ToolOutput::failure(refusal));
    }
}

TEST(FleetMsg, Answer) {
    // Only an empty success is rewritten, to "sent". A non-empty success and every failure,
    // including an empty one, pass through unchanged.
    EXPECT_EQ(messaging::fleet_msg_answer(ToolOutput::success("")), ToolOutput::success("sent"));
    EXPECT_EQ(messaging::fleet_msg_answer(ToolOutput::success("queued m-1")), ToolOutput::success("queued m-1"));
    EXPECT_EQ(messaging::fleet_msg_answer(ToolOutput::failure("")), ToolOutput::failure(""));
    EXPECT_EQ(messaging::fleet_msg_answer(ToolOutput::failure("no such peer")), ToolOutput::failure("no such peer"));
}

TEST(FleetInbox, Call) {
    // --peek is on unless "peek" is the boolean false; the string "false" and 0 keep it. --all
    // needs the boolean true. A non-blank agent is passed untrimmed after --agent. An array is
    // read like an empty object. Arguments keep the order --json, --all, --peek, --agent.
    const std::pair<json, Args> cases[] = {
        {json::object(), {"inbox", "--json", "--peek"}},
        {{{"peek", false}}, {"inbox", "--json"}},
        {{{"peek", "false"}}, {"inbox", "--json", "--peek"}},
        {{{"peek", 0}}, {"inbox", "--json", "--peek"}},
        {{{"all", true}, {"agent", " velmora "}}, {"inbox", "--json", "--all", "--peek", "--agent", " velmora "}},
        {{{"all", "yes"}, {"agent", "  "}, {"peek", true}}, {"inbox", "--json", "--peek"}},
        {json::array(), {"inbox", "--json", "--peek"}},
    };
    for (const auto& [args, argv] : cases) {
        SCOPED_TRACE(args.dump());
        auto call = messaging::fleet_inbox_call(args);
        ASSERT_TRUE(call.has_value()) << call.error().text;
        EXPECT_EQ(call->args, argv);
        // Inbox calls send nothing on stdin and use a limit of 30, not the 60 that messages use.
        EXPECT_EQ(call->input, std::nullopt);
        EXPECT_EQ(call->limit, 30);
    }
}

}  // namespace
