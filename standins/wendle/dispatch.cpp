// wendle dispatch: what the companion daemon does for a goal filed with
// launch, as far as this machine can. It claims each open, unclaimed goal
// routed to this node (a compare-and-set, as every claim), records a session
// for it in agents/sessions.jsonl, and marks the goal with a note that no
// agent was started. `--watch SECONDS` repeats that until stopped.
#include <chrono>
#include <iostream>
#include <thread>

#include "common/args.hpp"
#include "fleet/files/paths.hpp"
#include "ledger/projects.hpp"
#include "ledger/refs.hpp"
#include "ledger/store.hpp"
#include "wendle/commands.hpp"

namespace standin::wendle {

namespace {

constexpr std::string_view routed_goals =
    "SELECT id, project_key, text FROM project_goals WHERE target_host=?1 AND status='open' AND done=0 "
    "AND coalesce(claimed_by_node,'')=''";
constexpr std::string_view claim_goal =
    "UPDATE project_goals SET claimed_by_node=?1, claimed_at=?2, claimed_session=?3, status='in_progress', "
    "updated_at=?4, blocker=?5 WHERE id=?6 AND status='open' AND done=0 AND coalesce(claimed_by_node,'')=''";

struct Routed {
    std::string id, project_key, text;
};

Result<std::vector<Routed>> routed_to(sqlite::Connection& db, const std::string& node) {
    auto select = db.prepare(routed_goals);
    if (!select) return toolport::unexpected(select.error());
    if (auto bound = select->bind_text(1, node); !bound) return toolport::unexpected(bound.error());
    std::vector<Routed> goals;
    auto read = select->each_row([&](const sqlite::Statement& row) {
        auto id = row.text(0), key = row.text(1), text = row.text(2);
        if (id && key && text) goals.push_back({*id, *key, *text});
    });
    if (!read) return toolport::unexpected(read.error());
    return goals;
}

// True when this run's claim took the goal at `now`; false when another
// writer got there first.
Result<bool> claim(sqlite::Connection& db, const Routed& goal, const std::string& node, const std::string& session,
                   const std::string& note, const fleet::Now& now) {
    auto update = db.prepare(claim_goal);
    if (!update) return toolport::unexpected(update.error());
    if (auto bound = sqlite::first_failure(update->bind_text(1, node), update->bind_text(2, now.rfc3339),
                                           update->bind_text(3, session), update->bind_double(4, now.seconds),
                                           update->bind_text(5, note), update->bind_text(6, goal.id));
        !bound) {
        return toolport::unexpected(bound.error());
    }
    if (auto ran = update->run(); !ran) return toolport::unexpected(ran.error());
    return db.changes() == 1;
}

// The session's time is its claim's: a watching dispatcher runs for hours,
// and each claim happens when it happens.
json session_record(const Routed& goal, const std::string& node, const std::string& name, const fleet::Now& claimed) {
    auto root = ledger::project_root(goal.project_key);
    const std::string cwd = root ? *root : "";
    const std::string head = goal.text.substr(0, goal.text.find('\n')).substr(0, 80);
    return {{"node", node},
            {"name", name},
            {"project", cwd.empty() ? goal.project_key : fs::path(cwd).filename().string()},
            {"cwd", cwd},
            {"status", "not-started"},
            {"pid", nullptr},
            {"title", head},
            {"goal", ledger::work_ref(goal.id)},
            {"at", claimed.rfc3339},
            {"standin", "dispatched by the wendle stand-in: no agent was started on this machine"}};
}

// One pass: the goals claimed by it, as {ref, session, text}.
Result<json> dispatch_once(const Context& context) {
    auto db = ledger::open();
    if (!db) return toolport::unexpected(db.error());
    const std::string node = ledger::this_node(*db);
    auto goals = routed_to(*db, node);
    if (!goals) return toolport::unexpected(goals.error());
    json claimed = json::array();
    for (const Routed& goal : *goals) {
        const std::string ref = ledger::work_ref(goal.id);
        const std::string session = node + "/standin-" + ref;
        const std::string note = "no agent was started on this machine: the wendle stand-in's dispatcher claimed " +
                                 ref + " and recorded session '" + session + "' without opening a pane";
        const fleet::Now now = fleet::now();
        auto took = claim(*db, goal, node, session, note, now);
        if (!took) return toolport::unexpected(took.error());
        if (!*took) continue;
        if (auto recorded = append_line(sessions_file(context), dump(session_record(goal, node, session, now)));
            !recorded) {
            return toolport::unexpected(recorded.error());
        }
        claimed.push_back({{"ref", ref}, {"session", session}, {"text", goal.text}});
    }
    return claimed;
}

}  // namespace

Reply dispatch_goals(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle dispatch";
    auto parsed = parse_for(command, args, {.values = {"--watch"}, .flags = {"--json"}});
    if (!parsed) return parsed.error();
    if (!parsed->positional.empty()) return usage_error(command, "usage: dispatch [--watch SECONDS] [--json]");
    std::optional<std::int64_t> every;
    if (auto given = parsed->value("--watch")) {
        every = integer(*given);
        if (!every || *every < 1 || *every > 3600) {
            return usage_error(command, "--watch must be a whole number of seconds from 1 to 3600");
        }
    }
    for (;;) {
        auto claimed = dispatch_once(context);
        if (!every) {
            if (!claimed) return fail(std::string(command) + ": " + claimed.error());
            json answer = {{"claimed", *claimed},
                           {"standin", "the wendle stand-in claims goals routed here; it starts no agent"}};
            return ok_json(answer, parsed->flag("--json"));
        }
        // Watching: one line per claim or problem, and on to the next pass.
        if (!claimed) std::cerr << command << ": " << claimed.error() << std::endl;
        for (const json& goal : claimed ? *claimed : json::array()) std::cout << dump(goal) << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(*every));
    }
}

}  // namespace standin::wendle
