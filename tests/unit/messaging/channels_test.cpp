/*
 * Tests the messaging tools that call the companion program. The send builders turn to and text
 * into a fleet::Call carrying the channel name first, and the recent builders build a recent
 * command with a count and flags. collect_messages turns line-by-line output into a {"messages":
 * [...]} object. The send and recent tables run each builder on raw JSON arguments and compare the
 * whole result, or the single refusal text.
 */
#include <gtest/gtest.h>

#include "messaging/channels.hpp"
#include "messaging/chat.hpp"

namespace {

using fleet::Built;
using fleet::Call;
using toolport::json;
using Args = std::vector<std::string>;

// to and text must both be strings and are trimmed, and a blank text is refused. WhatsApp adds
// --as with the trimmed identity, or --provider web when the identity is absent or blank, and
// carries 60 where the named channels carry 30.
TEST(ChannelSend, Table) {
    struct Case {
        const char* name;
        std::function<Built(const json&)> build;
        json args;
        // When there is no call, the builder must refuse with the single text "to and text are
        // required".
        std::optional<Call> call;  // none: "to and text are required"
    };
    auto telegram = [](const json& args) { return messaging::channel_send_call("telegram", args); };
    auto lark = [](const json& args) { return messaging::channel_send_call("lark", args); };
    const Case cases[] = {
        {"to and text trimmed", telegram, {{"to", " 42 "}, {"text", "\n\nhello there  "}},
         Call{&fleet::companion, Args{"telegram", "send", "42", "hello there"}, std::nullopt, 30}},
        {"a door by its name", lark, {{"to", "ou_1"}, {"text", "hi"}},
         Call{&fleet::companion, Args{"lark", "send", "ou_1", "hi"}, std::nullopt, 30}},
        {"numeric to", telegram, {{"to", 42}, {"text", "hi"}}, std::nullopt},
        {"blank text", lark, {{"to", "ou_1"}, {"text", "   "}}, std::nullopt},
        {"nothing", telegram, nullptr, std::nullopt},
        {"whatsapp without identity sends as web", messaging::whatsapp_send_call, {{"to", "+44 7700"}, {"text", "hi"}},
         Call{&fleet::companion, Args{"whatsapp", "send", "+44 7700", "hi", "--provider", "web"}, std::nullopt, 60}},
        {"whatsapp: a blank identity is none", messaging::whatsapp_send_call,
         {{"to", "07"}, {"text", "hi"}, {"identity", "  "}},
         Call{&fleet::companion, Args{"whatsapp", "send", "07", "hi", "--provider", "web"}, std::nullopt, 60}},
        {"whatsapp: identity trimmed", messaging::whatsapp_send_call, {{"to", "07"}, {"text", "hi"}, {"identity", " work "}},
         Call{&fleet::companion, Args{"whatsapp", "send", "07", "hi", "--as", "work"}, std::nullopt, 60}},
        {"whatsapp: refused first", messaging::whatsapp_send_call, {{"to", "07"}, {"identity", "work"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = c.build(c.args);
        if (c.call) {
            ASSERT_TRUE(built.has_value()) << built.error().text;
            EXPECT_EQ(*built, *c.call);
        } else {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error(), toolport::ToolOutput::failure("to and text are required"));
        }
    }
}

// n must be an integer from 1 to 200, or else 20 is used. --all and --allowed come after --json in
// that order, whatever the order of the arguments. Each flag is emitted only for the boolean true.
// WhatsApp puts --as before the flags.
TEST(ChannelRecent, Table) {
    auto wecom = [](const json& args) { return messaging::channel_recent_call("wecom", args); };
    struct Case {
        const char* name;
        std::function<Built(const json&)> build;
        json args;
        Args argv;
    };
    const Case cases[] = {
        {"defaults", wecom, json::object(), {"wecom", "recent", "20", "--json"}},
        {"n 0 is out of range", wecom, {{"n", 0}}, {"wecom", "recent", "20", "--json"}},
        {"n 201 is out of range", wecom, {{"n", 201}}, {"wecom", "recent", "20", "--json"}},
        {"n as text", wecom, {{"n", "5"}}, {"wecom", "recent", "20", "--json"}},
        {"n 200", wecom, {{"n", 200}}, {"wecom", "recent", "200", "--json"}},
        {"all before allowed, after --json", wecom, {{"allowed", true}, {"all", true}, {"n", 1}},
         {"wecom", "recent", "1", "--json", "--all", "--allowed"}},
        {"flags only when true", wecom, {{"all", "true"}, {"allowed", 1}}, {"wecom", "recent", "20", "--json"}},
        {"whatsapp: identity trimmed, before the flags", messaging::whatsapp_recent_call,
         {{"identity", " work "}, {"all", true}, {"n", 150}}, {"whatsapp", "recent", "150", "--json", "--as", "work", "--all"}},
        {"whatsapp: blank identity", messaging::whatsapp_recent_call, {{"identity", " "}, {"allowed", true}},
         {"whatsapp", "recent", "20", "--json", "--allowed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = c.build(c.args);
        ASSERT_TRUE(call.has_value()) << call.error().text;
        EXPECT_EQ(call->args, c.argv);
        EXPECT_EQ(call->input, std::nullopt);
        // limit stays 20 in every case, even when n is 200.
        EXPECT_EQ(call->limit, 20);
    }
}

// Each line is parsed as one JSON value, and \r\n endings are accepted. A line is dropped if it
// does not parse: blank lines, plain text, two values on one line, a cut-off object, a number
// outside double range or nesting that is too deep. The lines after it are still read.
TEST(CollectMessages, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"({"messages":[]})"},
        {"{\"from\":\"1\",\"text\":\"a\"}\nnot json\n{\"text\":\"b\"}", R"({"messages":[{"from":"1","text":"a"},{"text":"b"}]})"},
        {"{\"a\":1}\r\n\r\n[2,3]\r\n", R"({"messages":[{"a":1},[2,3]]})"},
        {"7\n\"x\"\nnull\n{} {}\n{\"a\":", R"({"messages":[7,"x",null]})"},
        {"1E400\n{\"z\":1,\"b\":2}", R"({"messages":[{"b":2,"z":1}]})"},
        {std::string(100000, '[') + std::string(100000, ']') + "\n[[1]]", R"({"messages":[[[1]]]})"},
    };
    for (const auto& [output, collected] : cases) {
        SCOPED_TRACE(output.substr(0, 80));
        // dump writes compact JSON with sorted keys, as the {"b":2,"z":1} case shows.
        EXPECT_EQ(toolport::dump(messaging::collect_messages(output)), collected);
    }
}

}  // namespace
