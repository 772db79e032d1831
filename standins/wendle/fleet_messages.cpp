// wendle msg and inbox: durable fleet messages as a file drop under the fleet
// home (messages/fleet.jsonl), with the ids of messages read so far in
// messages/read.jsonl. The stand-in carries nothing to other nodes.
#include <algorithm>
#include <set>

#include "common/args.hpp"
#include "common/text.hpp"
#include "wendle/commands.hpp"

namespace standin::wendle {

namespace {

// Every message ever filed stays in this one append-only file; reading never removes lines.
fs::path drop(const Context& context) { return context.home / "messages" / "fleet.jsonl"; }
// Read state is kept apart from the messages, one line per id, so marking a message read never
// rewrites the drop.
fs::path read_marks(const Context& context) { return context.home / "messages" / "read.jsonl"; }

// A message is for an agent when it names the agent (alone or as agent@node)
// or is a broadcast ("*" or "all").
bool addressed_to(const json& message, std::string_view agent) {
    // Only the part before the first '@' is compared, ignoring case, so "Scout@node2" reaches
    // agent "scout"; "*" must match exactly while "all" ignores case.
    const std::string to = message.value("to", "");
    const std::string designation = to.substr(0, to.find('@'));
    return iequals(designation, agent) || to == "*" || iequals(to, "all");
}

std::set<std::string> read_ids(const Context& context) {
    std::set<std::string> ids;
    // Lines that are not objects are skipped; an object with no id adds the empty string.
    for (const json& mark : read_json_lines(read_marks(context))) {
        if (mark.is_object()) ids.insert(mark.value("id", ""));
    }
    return ids;
}

}  // namespace

Reply msg(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle msg";
    auto parsed = parse_for(command, args, {.values = {"--from"}, .leading = 1});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 1) return usage_error(command, "usage: msg TO [--from NAME] < body");
    const std::string to = toolport::trim(parsed->positional[0]);
    // The body comes from standard input and is trimmed, as is the recipient; either left blank is
    // refused.
    const std::string text = toolport::trim(context.read_input());
    if (to.empty()) return usage_error(command, "TO must not be blank");
    if (text.empty()) return fail(std::string(command) + ": the message body (standard input) is empty");
    json message = {{"id", new_id("msg")}, {"to", to}, {"text", text}, {"at", stamp(context)}};
    // --from is trimmed when given and stored as null otherwise, so every message has a "from"
    // key.
    message["from"] = parsed->value("--from") ? json(toolport::trim(*parsed->value("--from"))) : json(nullptr);
    if (auto appended = append_line(drop(context), dump(message)); !appended) {
        return fail(std::string(command) + ": " + appended.error());
    }
    std::string answer = "filed " + message["id"].get<std::string>() + " for '" + to + "' in " + drop(context).string();
    // Only addresses with a node part get the note, since only they name another node.
    if (to.find('@') != std::string::npos) {
        answer += " (the wendle stand-in keeps it in this node's file drop; nothing carries it to another node)";
    }
    return ok(answer);
}

Reply inbox(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle inbox";
    auto parsed = parse_for(command, args, {.values = {"--agent"}, .flags = {"--json", "--all", "--peek"}});
    if (!parsed) return parsed.error();
    if (!parsed->positional.empty()) {
        return usage_error(command, "usage: inbox [--json] [--all] [--peek] [--agent NAME]");
    }
    // The lock spans reading the marks and appending new ones, so two inbox runs cannot both treat
    // the same message as unread and mark it twice.
    FileLock lock(read_marks(context));
    const auto seen = read_ids(context);
    const auto agent = parsed->value("--agent");
    json listed = json::array();
    for (json& message : read_json_lines(drop(context))) {
        if (!message.is_object()) continue;
        const bool read = seen.contains(message.value("id", ""));
        // Read messages are listed only with --all.
        if (read && !parsed->flag("--all")) continue;
        if (agent && !addressed_to(message, toolport::trim(*agent))) continue;
        message["read"] = read;
        listed.push_back(std::move(message));
    }
    // Unless --peek is given, each unread message just listed is marked read; messages hidden by
    // --agent stay unread.
    if (!parsed->flag("--peek")) {
        for (const json& message : listed) {
            if (message["read"].get<bool>()) continue;
            json mark = {{"id", message.value("id", "")}, {"at", stamp(context)}};
            // A failed append stops here, and marks appended before it stay written.
            if (auto appended = append_line(read_marks(context), dump(mark)); !appended) {
                return fail(std::string(command) + ": " + appended.error());
            }
        }
    }
    json answer = {{"messages", std::move(listed)},
                   {"standin", "the wendle stand-in reads this node's file drop only; nothing federates from peers"}};
    return ok_json(answer, parsed->flag("--json"));
}

}  // namespace standin::wendle
