/*
 * Builds every messaging tool in catalogue order and checks each tool's name and serialised input
 * schema against a fixed record, and that its description is not empty. Fourteen single
 * constructors run first, then the tools from door_tools(). The schemas are compared as exact text
 * from toolport::dump. So any change to a field, description or bound, any added tool and any
 * change of construction order breaks the test.
 */
#include <gtest/gtest.h>

#include "messaging/chat.hpp"
#include "messaging/doors.hpp"
#include "messaging/fleet_msg.hpp"
#include "messaging/schedules.hpp"

namespace {

// Names and input schemas of the messaging tools, in catalogue order.
TEST(MessagingTools, Records) {
    // Tools are compared with records by index, so the order of collection is the order asserted.
    std::vector<toolport::Tool> tools;
    // make is deduced as a function pointer, so every constructor in this list must have the same
    // signature, taking nothing and returning a Tool.
    for (auto* make : {messaging::tool_cron_list, messaging::tool_cron_show, messaging::tool_cron_runs,
                       messaging::tool_cron_add, messaging::tool_cron_set, messaging::tool_cron_pause,
                       messaging::tool_cron_resume, messaging::tool_cron_rm, messaging::tool_fleet_msg,
                       messaging::tool_fleet_inbox, messaging::tool_whatsapp_send, messaging::tool_whatsapp_recent,
                       messaging::tool_telegram_send, messaging::tool_telegram_recent})
        tools.push_back(make());
    // Per the records, the door tools are send and recent pairs for dingtalk, lark and wecom, in
    // that order.
    for (auto& tool : messaging::door_tools()) tools.push_back(std::move(tool));
    // Keys in every record are in alphabetical order at each level, as dump writes them. The
    // integer bounds are 1 to 100 for cron_runs' limit and 1 to 200 for each recent tool's n.
    // cron_list, fleet_inbox and the recent tools carry no required list.
    const std::pair<const char*, const char*> records[] = {
        {"cron_list", R"j({"properties":{},"type":"object"})j"},
        {"cron_show", R"j({"properties":{"schedule":{"description":"schedule id or name","type":"string"}},"required":["schedule"],"type":"object"})j"},
        {"cron_runs", R"j({"properties":{"limit":{"description":"default 20","maximum":100,"minimum":1,"type":"integer"},"schedule":{"description":"schedule id or name","type":"string"}},"required":["schedule"],"type":"object"})j"},
        {"cron_add", R"j({"properties":{"as_todo":{"description":"file todos instead of goals (default false → goals)","type":"boolean"},"criteria":{"description":"acceptance criteria for the filed work","type":"string"},"every":{"description":"cron expression, e.g. \"@daily 03:00\" or \"0 9 * * 1-5\"","type":"string"},"model":{"type":"string"},"name":{"type":"string"},"node":{"description":"default: this machine","type":"string"},"project":{"description":"project key; default: the hub cwd's project","type":"string"},"provider":{"description":"agent engine lane validated at CREATION","type":"string"},"task":{"description":"the brief filed at every fire","type":"string"},"tz":{"description":"IANA zone; default machine-local","type":"string"}},"required":["name","every","task"],"type":"object"})j"},
        {"cron_set", R"j({"properties":{"criteria":{"description":"new acceptance criteria","type":"string"},"schedule":{"description":"schedule id or name","type":"string"},"task":{"description":"new task text","type":"string"}},"required":["schedule"],"type":"object"})j"},
        {"cron_pause", R"j({"properties":{"schedule":{"description":"schedule id or name","type":"string"}},"required":["schedule"],"type":"object"})j"},
        {"cron_resume", R"j({"properties":{"schedule":{"description":"schedule id or name","type":"string"}},"required":["schedule"],"type":"object"})j"},
        {"cron_rm", R"j({"properties":{"schedule":{"description":"schedule id or name","type":"string"}},"required":["schedule"],"type":"object"})j"},
        {"fleet_msg", R"j({"properties":{"from":{"description":"optional sender designation","type":"string"},"text":{"type":"string"},"to":{"description":"agent designation | peer node | agent@peer","type":"string"}},"required":["to","text"],"type":"object"})j"},
        {"fleet_inbox", R"j({"properties":{"agent":{"description":"narrow to messages addressed to one agent (+ broadcasts)","type":"string"},"all":{"description":"include already-read messages (default false)","type":"boolean"},"peek":{"description":"default TRUE (list without marking read); false marks listed messages read","type":"boolean"}},"type":"object"})j"},
        {"whatsapp_send", R"j({"properties":{"identity":{"description":"named identity to send as (wendle whatsapp id); default: the operator's paired personal number","type":"string"},"text":{"description":"the message body","type":"string"},"to":{"description":"recipient phone number, any shape","type":"string"}},"required":["to","text"],"type":"object"})j"},
        {"whatsapp_recent", R"j({"properties":{"all":{"description":"include the operator's own sends","type":"boolean"},"allowed":{"description":"only allowlisted senders","type":"boolean"},"identity":{"description":"named web identity to read (wendle whatsapp id); default: the operator's paired personal number","type":"string"},"n":{"description":"how many (default 20)","maximum":200,"minimum":1,"type":"integer"}},"type":"object"})j"},
        {"telegram_send", R"j({"properties":{"text":{"description":"the message body","type":"string"},"to":{"description":"numeric chat id, or @channelname","type":"string"}},"required":["to","text"],"type":"object"})j"},
        {"telegram_recent", R"j({"properties":{"all":{"description":"include the bot's own sends","type":"boolean"},"allowed":{"description":"only allowlisted senders","type":"boolean"},"n":{"description":"how many (default 20)","maximum":200,"minimum":1,"type":"integer"}},"type":"object"})j"},
        {"dingtalk_send", R"j({"properties":{"text":{"description":"the message body","type":"string"},"to":{"description":"recipient id, as shown by the door's recent tool","type":"string"}},"required":["to","text"],"type":"object"})j"},
        {"dingtalk_recent", R"j({"properties":{"all":{"description":"include the account's own sends","type":"boolean"},"allowed":{"description":"only allowlisted senders","type":"boolean"},"n":{"description":"how many (default 20)","maximum":200,"minimum":1,"type":"integer"}},"type":"object"})j"},
        {"lark_send", R"j({"properties":{"text":{"description":"the message body","type":"string"},"to":{"description":"recipient id, as shown by the door's recent tool","type":"string"}},"required":["to","text"],"type":"object"})j"},
        {"lark_recent", R"j({"properties":{"all":{"description":"include the account's own sends","type":"boolean"},"allowed":{"description":"only allowlisted senders","type":"boolean"},"n":{"description":"how many (default 20)","maximum":200,"minimum":1,"type":"integer"}},"type":"object"})j"},
        {"wecom_send", R"j({"properties":{"text":{"description":"the message body","type":"string"},"to":{"description":"recipient id, as shown by the door's recent tool","type":"string"}},"required":["to","text"],"type":"object"})j"},
        {"wecom_recent", R"j({"properties":{"all":{"description":"include the account's own sends","type":"boolean"},"allowed":{"description":"only allowlisted senders","type":"boolean"},"n":{"description":"how many (default 20)","maximum":200,"minimum":1,"type":"integer"}},"type":"object"})j"},
    };
    // Checking the count first stops the test before the indexed loop could read past the end of
    // either array.
    ASSERT_EQ(tools.size(), std::size(records));
    for (std::size_t i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(records[i].first);
        EXPECT_EQ(tools[i].name, records[i].first);
        // An exact string match pins key order and escaping as well as content.
        EXPECT_EQ(toolport::dump(tools[i].input_schema), records[i].second);
        EXPECT_FALSE(tools[i].description.empty());
    }
}

}  // namespace
