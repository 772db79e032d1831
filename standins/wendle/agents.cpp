// wendle wez roster|register|send, launch and sessions. The stand-in has no
// terminal panes and starts no agents: registrations are kept in
// wez/roster.json (never live), messages for panes and launches are recorded
// (outbox/wez.jsonl, agents/launches.jsonl) and the answers say so. The
// sessions listed are those recorded in agents/sessions.jsonl (the
// dispatcher's, and the demo's seeded one), each with its own note.
#include <algorithm>

#include "common/args.hpp"
#include "common/node.hpp"
#include "common/text.hpp"
#include "wendle/commands.hpp"

namespace standin::wendle {

namespace {

// All three paths sit under context.home and are rebuilt on each call.
fs::path roster_file(const Context& context) { return context.home / "wez" / "roster.json"; }
fs::path pane_outbox(const Context& context) { return context.home / "outbox" / "wez.jsonl"; }
fs::path launches_file(const Context& context) { return context.home / "agents" / "launches.jsonl"; }

// Both roster and enrol go through this, and both then index the result as a JSON object whose
// list sits under "agents".
Result<json> load_roster(const Context& context) { return read_list_file(roster_file(context), "agents"); }

// Adds the note to the loaded roster in memory only; the file is not rewritten.
Reply roster(const Context& context, Argv args) {
    auto parsed = parse_for("wendle wez roster", args, {.flags = {"--json"}});
    if (!parsed) return parsed.error();
    auto stored = load_roster(context);
    if (!stored) return fail("wendle wez roster: " + stored.error());
    (*stored)["standin"] = "the wendle stand-in has no wezterm panes: registered designations are listed, none is live";
    return ok_json(*stored);
}

// The name is trimmed, and an all-digit name such as "3" is refused as a pane number; the empty
// case is caught first, so all_of never sees an empty name.
Reply enrol(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle wez register";
    if (args.size() != 1 || toolport::trim(args[0]).empty()) return usage_error(command, "usage: wez register NAME");
    const std::string name = toolport::trim(args[0]);
    if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fail(std::string(command) + ": '" + name + "' is a pane number, not a designation");
    }
    // The lock lives until the function returns, so load, edit and write of the roster all happen
    // under it.
    FileLock lock(roster_file(context));
    auto stored = load_roster(context);
    if (!stored) return fail(std::string(command) + ": " + stored.error());
    json& agents = (*stored)["agents"];
    // Drops any entry whose designation matches ignoring case, so registering "Scout" replaces an
    // earlier "scout"; erase returns the next element, otherwise the iterator steps on by one.
    for (auto it = agents.begin(); it != agents.end();) {
        it = iequals(it->value("designation", ""), name) ? agents.erase(it) : it + 1;
    }
    // Each registration is appended with both liveness flags false and a null pane.
    agents.push_back({{"designation", name},
                      {"paneAlive", false},
                      {"pidAlive", false},
                      {"pane", nullptr},
                      {"registered_at", stamp(context)}});
    if (auto written = write_json(roster_file(context), *stored); !written) {
        return fail(std::string(command) + ": " + written.error());
    }
    return ok("registered '" + name + "' — the wendle stand-in has no pane to bind it to, so it is not live");
}

// Typing into a pane cannot happen here, so the send fails (nothing on
// standard output) after recording the message.
Reply send_to_pane(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle wez send";
    if (args.size() != 2) return usage_error(command, "usage: wez send DESIGNATION TEXT");
    // The record is appended as one JSON line with delivered set to false.
    json record = {
        {"id", new_id("standin")}, {"to", args[0]}, {"text", args[1]}, {"at", stamp(context)}, {"delivered", false}};
    if (auto appended = append_line(pane_outbox(context), dump(record)); !appended) {
        return fail(std::string(command) + ": " + appended.error());
    }
    // The reply is a failure even when the record was written; only a failed append gives the
    // other message.
    return fail("not delivered: the wendle stand-in has no wezterm pane to type into; the message for '" + args[0] +
                "' is recorded in " + pane_outbox(context).string());
}

}  // namespace

// Outside the unnamed namespace, so other files can reach the sessions list.
fs::path sessions_file(const Context& context) { return context.home / "agents" / "sessions.jsonl"; }

// Routes the first word to roster, register or send; dispatch handles anything else.
Reply wez(const Context& context, Argv args) {
    static const Subcommand table[] = {{"roster", roster}, {"register", enrol}, {"send", send_to_pane}};
    return dispatch(context, args, "wendle wez", table);
}

// Needs both --cwd and --brief and no positional words; --provider, --model and --json are
// optional.
Reply launch(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle launch";
    auto parsed =
        parse_for(command, args, {.values = {"--cwd", "--brief", "--provider", "--model"}, .flags = {"--json"}});
    if (!parsed) return parsed.error();
    const auto cwd = parsed->value("--cwd"), brief = parsed->value("--brief");
    if (!cwd || !brief || !parsed->positional.empty()) {
        return usage_error(command, "usage: launch --cwd DIR --brief TEXT [--provider P] [--model M] [--json]");
    }
    std::error_code error;
    // The error_code overload keeps a filesystem error from throwing; it then just counts as not a
    // directory.
    if (!fs::path(*cwd).is_absolute() || !fs::is_directory(*cwd, error)) {
        return fail(std::string(command) + ": cwd '" + *cwd + "' is not an existing absolute directory");
    }
    if (toolport::trim(*brief).empty()) return fail(std::string(command) + ": the brief is empty");
    std::string provider = parsed->value("--provider").value_or("");
    // A missing or empty --provider falls back to "claude" before the known_provider check.
    if (provider.empty()) provider = "claude";
    if (!known_provider(provider)) {
        return fail(std::string(command) + ": unknown provider '" + provider +
                    "' (claude, glm, qwen, deepseek, vertex, nemo)");
    }
    json record = {{"id", new_id("launch")}, {"cwd", *cwd},          {"brief", *brief},
                   {"provider", provider},   {"at", stamp(context)}, {"started", false}};
    // Stored as null when --model is not given, so every record carries the key.
    record["model"] = parsed->value("--model") ? json(*parsed->value("--model")) : json(nullptr);
    if (auto appended = append_line(launches_file(context), dump(record)); !appended) {
        return fail(std::string(command) + ": " + appended.error());
    }
    // "started" is false here as in the record; the reply names the file the launch went to.
    json answer = {{"id", record["id"]},
                   {"started", false},
                   {"recorded", launches_file(context).string()},
                   {"standin",
                    "no agent was started: the wendle stand-in records the launch without opening a pane "
                    "or spending anything"}};
    return ok_json(answer, parsed->flag("--json"));
}

Reply sessions(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle sessions";
    auto parsed = parse_for(command, args, {.flags = {"--json", "--all"}});
    if (!parsed) return parsed.error();
    if (!parsed->positional.empty()) return usage_error(command, "usage: sessions [--all] [--json]");
    // No agent runs under the stand-in: the recorded sessions say what they
    // are; --all adds the launches it recorded, none of which started.
    json listed = json::array();
    for (json& session : read_json_lines(sessions_file(context))) {
        if (session.is_object()) listed.push_back(std::move(session));
    }
    if (parsed->flag("--all")) {
        // The node name is looked up once and shared by every launch row.
        const std::string node = node_name();
        for (const json& launch : read_json_lines(launches_file(context))) {
            if (!launch.is_object()) continue;
            const std::string cwd = launch.value("cwd", "");
            const std::string brief = launch.value("brief", "");
            // Launch rows are shaped like session rows: "project" is the last part of cwd
            // ("/src/app" gives "app", but "/src/app/" gives an empty name), and "title" is the
            // brief's first line cut to 80 characters.
            listed.push_back({{"node", node},
                              {"name", launch.value("id", "")},
                              {"project", fs::path(cwd).filename().string()},
                              {"cwd", cwd},
                              {"status", "never-started"},
                              {"pid", nullptr},
                              {"title", brief.substr(0, brief.find('\n')).substr(0, 80)},
                              {"provider", launch.value("provider", "")},
                              {"at", launch.value("at", "")},
                              {"standin", "recorded by the wendle stand-in's launch; no agent was started"}});
        }
    }
    // Recorded sessions come first in file order, then the launches when --all is given.
    return ok_json(listed, parsed->flag("--json"));
}

}  // namespace standin::wendle
