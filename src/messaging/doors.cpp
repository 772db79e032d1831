/*
 * Builds the generic tool pair for each enterprise door, "{door}_send" and "{door}_recent". Their
 * handlers hand the door's name to channel_send_call and channel_recent_call as the channel, and
 * their schemas come from the shared send_params and recent_params. door_tools supplies each
 * door's name and description and collects the pairs for DingTalk, Lark and WeCom.
 */
#include "messaging/doors.hpp"

#include "messaging/channels.hpp"

namespace messaging {

using toolport::json;

toolport::Tool tool_door_send(std::string door, std::string description) {
    std::string name = door + "_send";
    // The lambda captures door by value, so the handler keeps its own copy of the channel name
    // after this function returns.
    return toolport::Tool(std::move(name), std::move(description),
                          toolport::schema(send_params("recipient id, as shown by the door's recent tool")),
                          fleet::program_handler(fleet::acting([door](const json& args) { return channel_send_call(door, args); })));
}

toolport::Tool tool_door_recent(std::string door, std::string description) {
    std::string name = door + "_recent";
    // Readers pass no identity, unlike the WhatsApp reader; the door name alone selects what is
    // read.
    return toolport::Tool(
        std::move(name), std::move(description), toolport::schema(recent_params("include the account's own sends")),
        reading_messages([door](const json& args) { return channel_recent_call(door, args); }));
}

std::vector<toolport::Tool> door_tools() {
    std::vector<toolport::Tool> tools;
    // Both tools of a pair must be given the same door string, since it is the channel both
    // handlers pass on and the prefix of both tool names.
    tools.push_back(tool_door_send(
        "dingtalk",
        "Send a DingTalk (钉钉) message as the fleet's robot, over the official open-platform API. `to` is a "
        "user/conversation id as shown by dingtalk_recent. Requires the DingTalk door to be configured (wendle "
        "dingtalk status)."));
    tools.push_back(tool_door_recent(
        "dingtalk",
        "Read recent DingTalk messages received by the fleet's robot (recorded by the always-on listener). Newest "
        "last; reply with dingtalk_send to the shown id. allowed=true keeps only fleet-command allowlisted senders."));
    tools.push_back(tool_door_send(
        "lark",
        "Send a Lark/Feishu message as the fleet's app bot, over the official open-platform API. `to` is an open_id "
        "or chat id as shown by lark_recent. Requires the Lark door to be configured (wendle lark status)."));
    tools.push_back(tool_door_recent(
        "lark",
        "Read recent Lark/Feishu messages received by the fleet's app bot (recorded by the always-on listener). "
        "Newest last; reply with lark_send to the shown id. allowed=true keeps only allowlisted senders."));
    tools.push_back(tool_door_send(
        "wecom",
        "Send a WeCom (企业微信) message as the corp's self-built app, over the official API. `to` is a member userid "
        "within the app's visible scope, as shown by wecom_recent. Requires the WeCom door to be configured (wendle "
        "wecom status)."));
    tools.push_back(tool_door_recent(
        "wecom",
        "Read recent WeCom messages received by the corp app's callback listener. Newest last; reply with wecom_send "
        "to the shown userid. allowed=true keeps only allowlisted senders."));
    return tools;
}

}  // namespace messaging
