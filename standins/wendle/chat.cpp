// wendle telegram|whatsapp|dingtalk|lark|wecom send|recent. The stand-in has
// no chat connection: a send is recorded in outbox/{channel}.jsonl and the
// answer says it was not delivered; "recent" reads what a listener (or a
// test, or the operator) put in inbox/{channel}.jsonl, one JSON message per
// line, and with --all also the recorded sends.
#include <algorithm>
#include <fstream>

#include "common/args.hpp"
#include "common/text.hpp"
#include "wendle/commands.hpp"

namespace standin::wendle {

namespace {

// Used for a WhatsApp send without --as, and by recent as the identity of any record that has
// none.
constexpr std::string_view default_identity = "personal";

fs::path outbox(const Context& context, std::string_view channel) {
    return context.home / "outbox" / (std::string(channel) + ".jsonl");
}
fs::path inbox_file(const Context& context, std::string_view channel) {
    return context.home / "inbox" / (std::string(channel) + ".jsonl");
}

// Telegram takes a numeric chat id (negative for groups) or @channelname.
bool telegram_recipient(std::string_view to) {
    // For example, "-1001" and "@news" pass, while "@" alone and "12a" fail.
    if (to.starts_with('@')) return to.size() > 1;
    if (to.starts_with('-')) to.remove_prefix(1);
    return !to.empty() && std::all_of(to.begin(), to.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A phone number in any shape: an optional "+", digits, and spaces, dashes,
// dots or parentheses between them; 6 to 15 digits.
bool phone_number(std::string_view to) {
    // For example, "(12) 345-678" has 8 digits and passes, while "12+34" fails because "+" is
    // allowed only as the first character.
    std::size_t digits = 0;
    for (std::size_t i = 0; i < to.size(); ++i) {
        const char c = to[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (!(c == ' ' || c == '-' || c == '.' || c == '(' || c == ')' || (c == '+' && i == 0))) {
            return false;
        }
    }
    return digits >= 6 && digits <= 15;
}

// Only Telegram and WhatsApp recipients are checked; other channels accept any non-blank TO.
std::optional<std::string> bad_recipient(std::string_view channel, std::string_view to) {
    if (channel == "telegram" && !telegram_recipient(to))
        return "'" + std::string(to) + "' is neither a numeric chat id nor an @channelname";
    if (channel == "whatsapp" && !phone_number(to)) return "'" + std::string(to) + "' is not a phone number";
    return std::nullopt;
}

Reply send(const Context& context, Argv args, std::string_view channel) {
    const std::string command = "wendle " + std::string(channel) + " send";
    auto parsed = parse_for(command, args, {.values = {"--as", "--provider"}, .leading = 2});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 2) return usage_error(command, "usage: TO TEXT");
    // TO is trimmed, but TEXT is kept exactly as given once it is known not to be blank.
    const std::string to = toolport::trim(parsed->positional[0]), text = parsed->positional[1];
    if (to.empty() || toolport::trim(text).empty()) return usage_error(command, "TO and TEXT must not be blank");
    if (auto problem = bad_recipient(channel, to)) return fail(command + ": " + *problem);

    json record = {{"id", new_id("standin")}, {"channel", channel}, {"to", to}, {"text", text},
                   {"at", stamp(context)},    {"delivered", false}};
    // Only WhatsApp records carry an identity.
    if (channel == "whatsapp") record["identity"] = parsed->value("--as").value_or(std::string(default_identity));
    const fs::path file = outbox(context, channel);
    if (auto appended = append_line(file, dump(record)); !appended) return fail(command + ": " + appended.error());
    // The reply starts with the record's id and states that nothing was sent.
    return ok(record["id"].get<std::string>() + " — NOT sent: the wendle stand-in has no " + std::string(channel) +
              " connection; the message to '" + to + "' is recorded in " + file.string());
}

// Senders on the fleet-command allowlist: config/allowed-senders, one per
// line, "#" starting a comment.
std::vector<std::string> allowed_senders(const Context& context) {
    std::vector<std::string> senders;
    std::ifstream in(context.home / "config" / "allowed-senders");
    for (std::string line; std::getline(in, line);) {
        line = toolport::trim(line.substr(0, line.find('#')));
        if (!line.empty()) senders.push_back(line);
    }
    return senders;
}

// A missing key gives "", and a value that is not a string is dumped as JSON, so 42 becomes "42".
std::string text_of(const json& record, std::string_view key) {
    auto found = record.find(key);
    if (found == record.end()) return {};
    return found->is_string() ? found->get<std::string>() : found->dump();
}

Reply recent(const Context& context, Argv args, std::string_view channel) {
    const std::string command = "wendle " + std::string(channel) + " recent";
    auto parsed = parse_for(command, args, {.values = {"--as"}, .flags = {"--json", "--all", "--allowed"}});
    if (!parsed) return parsed.error();
    // Shows the last 20 messages unless a single positional N of at least 1 says otherwise.
    std::int64_t count = 20;
    if (parsed->positional.size() > 1) return usage_error(command, "usage: [N] [--json] [--all] [--allowed]");
    if (!parsed->positional.empty()) {
        auto number = integer(parsed->positional[0]);
        if (!number || *number < 1) return usage_error(command, "N must be a whole number of at least 1");
        count = *number;
    }
    std::vector<json> messages;
    for (json& record : read_json_lines(inbox_file(context, channel))) {
        if (record.is_object()) messages.push_back(std::move(record));
    }
    if (parsed->flag("--all")) {
        for (json& record : read_json_lines(outbox(context, channel))) {
            if (!record.is_object()) continue;
            record["own"] = true;
            messages.push_back(std::move(record));
        }
        // Merged inbox and outbox records are ordered by comparing "at" as text, and stable_sort
        // keeps file order among equal stamps; without --all the inbox keeps its file order.
        std::stable_sort(messages.begin(), messages.end(),
                         [](const json& a, const json& b) { return text_of(a, "at") < text_of(b, "at"); });
    }
    const auto identity = parsed->value("--as");
    const auto allowed = allowed_senders(context);
    std::erase_if(messages, [&](const json& record) {
        // A record with no identity counts as "personal", so --as personal keeps it.
        if (identity && record.value("identity", std::string(default_identity)) != *identity) return true;
        if (!parsed->flag("--allowed")) return false;
        const std::string from = text_of(record, "from");
        // With --allowed, "from" must equal an allowlist line exactly; a record with no "from" is
        // kept only if the list has an empty entry, which allowed_senders never adds.
        return std::find(allowed.begin(), allowed.end(), from) == allowed.end();
    });
    std::string out;
    // Also reached when the filters removed every message, not only when the inbox is empty.
    if (messages.empty()) {
        // Nothing to list: one record that says why, as the other answers do.
        json note = {{"standin", "no " + std::string(channel) + " listener runs on this machine; nothing in " +
                                     inbox_file(context, channel).string() + " to list"}};
        return ok(dump(note));
    }
    // Keeps the newest count entries: with 25 messages and N of 20, output starts at index 5.
    const std::size_t first = messages.size() > static_cast<std::size_t>(count) ? messages.size() - count : 0;
    for (std::size_t i = first; i < messages.size(); ++i) out += dump(messages[i]) + "\n";
    return ok(out);
}

}  // namespace

Reply chat(const Context& context, Argv args, std::string_view channel) {
    // Not static because each lambda captures the channel of this call.
    const Subcommand table[] = {
        {"send", [channel](const Context& c, Argv a) { return send(c, a, channel); }},
        {"recent", [channel](const Context& c, Argv a) { return recent(c, a, channel); }},
    };
    return dispatch(context, args, "wendle " + std::string(channel), table);
}

}  // namespace standin::wendle
