/*
 * Builds the WhatsApp and Telegram tools. Each pairs a schema from the shared send_params or
 * recent_params with a handler that turns the JSON arguments into a companion call through
 * channel_send_line, channel_send_call or channel_recent_call. WhatsApp adds an "identity"
 * argument to both of its tools. A send uses it as "--as IDENTITY" and falls back to the web
 * provider without it, while a read hands it on to channel_recent_call. Send handlers go through
 * fleet::acting, and read handlers go through reading_messages.
 */
#include "messaging/chat.hpp"

#include "messaging/channels.hpp"

namespace messaging {

using toolport::json;

namespace {

namespace arg = toolport::arg;

// The shared send arguments with "identity" appended, so the tool schema and identity() parse from
// the same list.
toolport::Params whatsapp_send_params() {
    auto params = send_params("recipient phone number, any shape");
    params.push_back(arg::text(
        "identity", "named identity to send as (wendle whatsapp id); default: the operator's paired personal number"));
    return params;
}

// The shared read arguments with the same optional "identity" appended.
toolport::Params whatsapp_recent_params() {
    auto params = recent_params("include the operator's own sends");
    params.push_back(arg::text(
        "identity", "named web identity to read (wendle whatsapp id); default: the operator's paired personal number"));
    return params;
}

// The trimmed "identity" when it is a string that is not blank.
std::optional<std::string> identity(const json& args) {
    // Built once on first use. The send list serves the read tool too, since only "identity" is
    // read here and it is a text argument in both lists.
    static const toolport::Params params = whatsapp_send_params();
    return toolport::Arguments(params, args).trimmed("identity");
}

}  // namespace

fleet::Built whatsapp_send_call(const json& args) {
    // A refusal from the shared send line is returned unchanged, before identity is looked at.
    auto line = channel_send_line("whatsapp", args);
    if (!line) return toolport::unexpected(std::move(line.error()));
    // Exactly one of "--as IDENTITY" and "--provider web" ends up on the line, and a blank or
    // missing identity chooses the web provider.
    if (auto as = identity(args)) line->option("--as", "identity", std::move(*as));
    else line->words({"--provider", "web"});
    // The call has no standard input and is limited to whatsapp_send_limit_seconds (60).
    return fleet::call_of(std::move(*line), std::nullopt, whatsapp_send_limit_seconds);
}

// Unlike the Telegram reader, this passes the identity on, which is none when it is absent or
// blank.
fleet::Built whatsapp_recent_call(const json& args) { return channel_recent_call("whatsapp", args, identity(args)); }

toolport::Tool tool_whatsapp_send() {
    return toolport::Tool(
        "whatsapp_send",
        "Send a WhatsApp message AS THE OPERATOR'S PERSONAL NUMBER (the paired WhatsApp Web session on this Mac). The "
        "recipient sees an ordinary message from the operator, so only send what they have asked for or clearly "
        "intend. `to` is a phone number in any shape (+44 …, 07 …, bare digits). Returns the protocol message id — "
        "accepted by WhatsApp, which is not proof of delivery.",
        toolport::schema(whatsapp_send_params()), fleet::program_handler(fleet::acting(whatsapp_send_call)));
}

toolport::Tool tool_whatsapp_recent() {
    return toolport::Tool(
        "whatsapp_recent",
        "Read recent WhatsApp messages received by the operator's paired personal number (recorded by the always-on "
        "listener). Newest last. `from` is the sender's real phone number where the session can resolve it — reply "
        "with whatsapp_send to that number. Own sends are excluded unless all=true (an agent replying to its own "
        "sends would answer itself). allowed=true keeps only senders on the fleet-command allowlist.",
        toolport::schema(whatsapp_recent_params()), reading_messages(whatsapp_recent_call));
}

toolport::Tool tool_telegram_send() {
    return toolport::Tool(
        "telegram_send",
        "Send a Telegram message as the fleet's bot. `to` is a numeric chat id (a DM's chat id is the person's user "
        "id — telegram_recent shows it) or a public @channelname. Telegram only delivers to people who have pressed "
        "Start on the bot; strangers are a hard 403. A success IS delivery — the Bot API confirms synchronously.",
        toolport::schema(send_params("numeric chat id, or @channelname")),
        fleet::program_handler(fleet::acting([](const json& args) { return channel_send_call("telegram", args); })));
}

toolport::Tool tool_telegram_recent() {
    return toolport::Tool(
        "telegram_recent",
        "Read recent Telegram messages received by the fleet's bot (recorded by the always-on listener). Newest last. "
        "`from` is the sender's numeric user id (group senders are chat:sender) — reply with telegram_send to that id. "
        "Own sends are excluded unless all=true. allowed=true keeps only senders on the fleet-command allowlist.",
        toolport::schema(recent_params("include the bot's own sends")),
        reading_messages([](const json& args) { return channel_recent_call("telegram", args); }));
}

}  // namespace messaging
