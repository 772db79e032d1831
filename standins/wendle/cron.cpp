// wendle cron: schedules kept in cron/schedules.json under the fleet home.
// The stand-in records schedules; no scheduler fires them, so their runs
// (cron/runs.jsonl) stay empty unless something else writes there.
#include <algorithm>
#include <sstream>

#include "common/args.hpp"
#include "common/text.hpp"
#include "wendle/commands.hpp"

namespace standin::wendle {

namespace {

// Attached to the list, show and runs answers and to add's confirmation, so every reader is told
// why next_fire is null and runs are empty.
constexpr std::string_view not_fired = "the wendle stand-in records schedules; no scheduler fires them";

// Both files live under the fleet home's cron folder; only the schedules file is written here,
// while runs are only read.
fs::path schedules_file(const Context& context) { return context.home / "cron" / "schedules.json"; }
fs::path runs_file(const Context& context) { return context.home / "cron" / "runs.jsonl"; }

// Callers index the loaded value's "schedules" member, so it is handled as an object holding the
// schedule list.
Result<json> load(const Context& context) { return read_list_file(schedules_file(context), "schedules"); }

// Writes the whole document back, so every change rewrites the full schedule list.
Result<void> save(const Context& context, const json& stored) {
    return write_json(schedules_file(context), stored);
}

// The index of the schedule whose id equals `key`, or whose name equals it
// ignoring case.
std::optional<std::size_t> find(const json& schedules, std::string_view key) {
    // Ids are checked across all schedules before any name is, so an exact id wins even when
    // another schedule's name equals the key.
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        if (schedules[i].value("id", "") == key) return i;
    }
    // Names compare ignoring case, and the first match in list order wins, e.g. key "Daily" finds
    // a schedule named "daily".
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        if (iequals(schedules[i].value("name", ""), key)) return i;
    }
    return std::nullopt;
}

bool cron_field(std::string_view field) {
    return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == ',' ||
               c == '/' || c == '-' || c == '?';
    });
}

}  // namespace

// Five cron fields, or "@hourly", "@daily", "@weekly", "@monthly", "@yearly",
// "@annually" or "@every", optionally followed by a time or interval.
bool valid_every(std::string_view every) {
    // Splits on any run of whitespace, so extra spaces between fields do not matter.
    std::istringstream words{std::string(every)};
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // An empty or all-blank expression is refused here, before fields[0] is read.
    if (fields.empty()) return false;
    if (fields[0].starts_with('@')) {
        static const std::string_view keywords[] = {"@hourly", "@daily",    "@weekly", "@monthly",
                                                    "@yearly", "@annually", "@every"};
        const bool known = std::find(std::begin(keywords), std::end(keywords), fields[0]) != std::end(keywords);
        // "@every" needs exactly one more word ("@every 2h"); the other keywords allow up to two
        // more words, which are not checked, so "@daily 09:00" passes.
        return known && (fields[0] != "@every" || fields.size() == 2) && fields.size() <= 3;
    }
    // Exactly five fields, e.g. "0 9 * * 1-5"; a six-field expression with seconds is refused.
    return fields.size() == 5 && std::all_of(fields.begin(), fields.end(), cron_field);
}

namespace {

// Runs `change` on the stored schedules under the lock and saves them when
// it succeeds.
template <class Change>
Reply update(const Context& context, Change change) {
    // The lock spans load, change and save, so two writers cannot both load the old list and
    // overwrite each other; it is released when the function returns.
    FileLock lock(schedules_file(context));
    auto stored = load(context);
    if (!stored) return fail("wendle cron: " + stored.error());
    // The change edits the schedules array in place inside the loaded document, which is what gets
    // saved.
    Reply reply = change((*stored)["schedules"]);
    // A refused change returns before saving, so the file is left exactly as it was.
    if (reply.status != 0) return reply;
    if (auto saved = save(context, *stored); !saved) return fail("wendle cron: " + saved.error());
    return reply;
}

Reply missing(std::string_view key) { return fail("no schedule matches '" + std::string(key) + "'"); }

Reply list(const Context& context, Argv args) {
    auto parsed = parse_for("wendle cron list", args, {.flags = {"--json"}});
    if (!parsed) return parsed.error();
    auto stored = load(context);
    if (!stored) return fail("wendle cron: " + stored.error());
    json rows = json::array();
    for (const json& schedule : (*stored)["schedules"]) {
        rows.push_back({{"id", schedule.value("id", "")},
                        {"name", schedule.value("name", "")},
                        {"every", schedule.value("every", "")},
                        {"state", schedule.value("paused", false) ? "paused" : "armed"},
                        {"next_fire", nullptr},
                        {"node", schedule.value("node", "")}});
    }
    json answer = {{"schedules", rows}, {"standin", not_fired}};
    // The --json flag is handed to ok_json to choose how the answer is rendered.
    return ok_json(answer, parsed->flag("--json"));
}

// Keeps only object lines whose "schedule" equals the id, in file order; lines of other shapes are
// skipped.
std::vector<json> runs_of(const Context& context, const std::string& id) {
    std::vector<json> runs;
    for (json& run : read_json_lines(runs_file(context))) {
        if (run.is_object() && run.value("schedule", "") == id) runs.push_back(std::move(run));
    }
    return runs;
}

// The final count entries in order, e.g. 7 runs with count 5 start at index 2 and give runs 2 to
// 6; 3 runs give all 3.
json last(const std::vector<json>& runs, std::size_t count) {
    json tail = json::array();
    for (std::size_t i = runs.size() > count ? runs.size() - count : 0; i < runs.size(); ++i) tail.push_back(runs[i]);
    return tail;
}

Reply show(const Context& context, Argv args) {
    auto parsed = parse_for("wendle cron show", args, {.flags = {"--json"}, .leading = 1});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 1) return usage_error("wendle cron show", "usage: cron show SCHEDULE [--json]");
    auto stored = load(context);
    if (!stored) return fail("wendle cron: " + stored.error());
    const json& schedules = (*stored)["schedules"];
    auto index = find(schedules, parsed->positional[0]);
    if (!index) return missing(parsed->positional[0]);
    json answer = schedules[*index];
    // Runs are matched by the schedule's id, not by the key typed, so looking a schedule up by
    // name still finds its runs.
    const auto runs = runs_of(context, answer.value("id", ""));
    answer["recent_fires"] = last(runs, 5);
    // The "at" of the final matching run in the file, or null when there are no runs or that run
    // has no "at".
    answer["last_fire"] = runs.empty() ? json(nullptr) : runs.back().value("at", json(nullptr));
    answer["next_fire"] = nullptr;
    answer["standin"] = not_fired;
    return ok_json(answer, parsed->flag("--json"));
}

Reply runs(const Context& context, Argv args) {
    auto parsed = parse_for("wendle cron runs", args, {.values = {"--limit"}, .flags = {"--json"}, .leading = 1});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 1) {
        return usage_error("wendle cron runs", "usage: cron runs SCHEDULE [--limit N] [--json]");
    }
    // Defaults to the last 20 runs; a given limit must parse as an integer from 1 to 100.
    std::int64_t limit = 20;
    if (auto given = parsed->value("--limit")) {
        auto number = integer(*given);
        if (!number || *number < 1 || *number > 100) {
            return usage_error("wendle cron runs", "--limit must be a whole number from 1 to 100");
        }
        limit = *number;
    }
    auto stored = load(context);
    if (!stored) return fail("wendle cron: " + stored.error());
    auto index = find((*stored)["schedules"], parsed->positional[0]);
    if (!index) return missing(parsed->positional[0]);
    // A reference into the loaded document; no lock is taken because this command only reads.
    const json& schedule = (*stored)["schedules"][*index];
    json answer = {{"schedule", schedule.value("id", "")},
                   {"name", schedule.value("name", "")},
                   {"runs", last(runs_of(context, schedule.value("id", "")), static_cast<std::size_t>(limit))},
                   {"standin", not_fired}};
    return ok_json(answer, parsed->flag("--json"));
}

// The refusal message in new_schedule spells out this same list, so both must change together.
const std::string_view providers[] = {"claude", "glm", "qwen", "deepseek", "vertex", "nemo"};

}  // namespace

bool known_provider(std::string_view provider) {
    // Exact, case-sensitive match, so "Claude" is unknown.
    return std::find(std::begin(providers), std::end(providers), provider) != std::end(providers);
}

namespace {

// The schedule record for an add, or the refusal.
toolport::expected<json, Reply> new_schedule(const Context& context, const Parsed& parsed) {
    constexpr std::string_view command = "wendle cron add";
    const auto every = parsed.value("--every"), task = parsed.value("--task");
    // Exactly one name plus both --every and --task are required before anything else is checked.
    if (parsed.positional.size() != 1 || !every || !task) {
        return toolport::unexpected(usage_error(command,
                                           "usage: cron add NAME --every EXPR --task TEXT [--node N] "
                                           "[--project P] [--criteria C] [--tz Z] [--todo] "
                                           "[--provider V] [--model M]"));
    }
    // The name is stored trimmed, while the task is only checked trimmed and is stored as given.
    const std::string name = toolport::trim(parsed.positional[0]);
    if (name.empty() || toolport::trim(*task).empty()) {
        return toolport::unexpected(fail(std::string(command) + ": name and task must not be blank"));
    }
    if (!valid_every(*every)) {
        return toolport::unexpected(fail(std::string(command) + ": cannot read the expression '" + *every +
                                    "' — use five cron fields (\"0 9 * * 1-5\") or @hourly, @daily [HH:MM], "
                                    "@weekly, @monthly, @every 2h"));
    }
    // An empty --provider skips the check and is then stored as an empty string by the loop below.
    const std::string provider = parsed.value("--provider").value_or("");
    if (!provider.empty() && !known_provider(provider)) {
        return toolport::unexpected(fail(std::string(command) + ": unknown provider '" + provider +
                                    "' (claude, glm, qwen, deepseek, vertex, nemo)"));
    }
    // Built before any lock is taken, so a refusal here never touches the file; created_at and
    // updated_at come from two separate stamp calls.
    json schedule = {{"id", new_id("cron")},
                     {"name", name},
                     {"every", *every},
                     {"task", *task},
                     {"paused", false},
                     {"todo", parsed.flag("--todo")},
                     {"created_at", stamp(context)},
                     {"updated_at", stamp(context)}};
    // An option that is absent is stored as null, so every new record carries all six keys.
    const std::pair<const char*, const char*> optional[] = {{"--node", "node"},         {"--project", "project"},
                                                            {"--criteria", "criteria"}, {"--tz", "tz"},
                                                            {"--provider", "provider"}, {"--model", "model"}};
    for (const auto& [option, key] : optional) {
        auto value = parsed.value(option);
        schedule[key] = value ? json(*value) : json(nullptr);
    }
    return schedule;
}

Reply add(const Context& context, Argv args) {
    auto parsed = parse_for(
        "wendle cron add", args,
        {.values = {"--every", "--task", "--node", "--project", "--criteria", "--tz", "--provider", "--model"},
         .flags = {"--todo", "--json"},
         .leading = 1});
    if (!parsed) return parsed.error();
    auto schedule = new_schedule(context, *parsed);
    if (!schedule) return schedule.error();
    return update(context, [&](json& schedules) {
        // The duplicate check reuses find, so a new name clashes with an existing name ignoring
        // case and also with an existing id.
        if (auto same = find(schedules, (*schedule)["name"].get<std::string>())) {
            return fail("wendle cron add: a schedule named '" + schedules[*same].value("name", "") +
                        "' already exists (" + schedules[*same].value("id", "") + ")");
        }
        // New schedules go at the end, so list shows them in the order they were added.
        schedules.push_back(*schedule);
        return ok("added schedule '" + (*schedule)["name"].get<std::string>() + "' (" +
                  (*schedule)["id"].get<std::string>() + "), every " + (*schedule)["every"].get<std::string>() +
                  " — recorded in " + schedules_file(context).string() + "; " + std::string(not_fired) + ".");
    });
}

Reply set(const Context& context, Argv args) {
    auto parsed = parse_for("wendle cron set", args, {.values = {"--task", "--criteria"}, .leading = 1});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 1) {
        return usage_error("wendle cron set", "usage: cron set SCHEDULE [--task -|TEXT] [--criteria C]");
    }
    auto task = parsed->value("--task");
    const auto criteria = parsed->value("--criteria");
    // At least one of --task and --criteria must be given; otherwise nothing would change.
    if (!task && !criteria) return usage_error("wendle cron set", "nothing to set — pass --task and/or --criteria");
    // "-" reads the task from standard input, and the blank check after it applies to that text
    // too.
    if (task == "-") task = context.read_input();
    // Only the task is checked for blankness; criteria is stored as given.
    if (task && toolport::trim(*task).empty()) return fail("wendle cron set: the task text is empty");
    return update(context, [&](json& schedules) {
        auto index = find(schedules, parsed->positional[0]);
        if (!index) return missing(parsed->positional[0]);
        json& schedule = schedules[*index];
        std::vector<std::string> changed;
        // The comma operator runs both the assignment and the push only when the option was given,
        // so the reply names exactly what changed, e.g. "task and criteria".
        if (task) schedule["task"] = *task, changed.push_back("task");
        if (criteria) schedule["criteria"] = *criteria, changed.push_back("criteria");
        schedule["updated_at"] = stamp(context);
        return ok("updated schedule '" + schedule.value("name", "") + "': " + join(changed, " and "));
    });
}

Reply toggle(const Context& context, Argv args, bool pause) {
    const std::string command = pause ? "wendle cron pause" : "wendle cron resume";
    auto parsed = parse_for(command, args, {.leading = 1});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 1) return usage_error(command, "usage: SCHEDULE");
    return update(context, [&](json& schedules) {
        auto index = find(schedules, parsed->positional[0]);
        if (!index) return missing(parsed->positional[0]);
        json& schedule = schedules[*index];
        const std::string name = schedule.value("name", "");
        // Asking for the state a schedule is already in still succeeds; updated_at is left alone,
        // though update then saves the unchanged list.
        if (schedule.value("paused", false) == pause) {
            return ok("schedule '" + name + "' is already " + (pause ? "paused" : "armed"));
        }
        schedule["paused"] = pause;
        schedule["updated_at"] = stamp(context);
        return ok(std::string(pause ? "paused" : "resumed") + " schedule '" + name + "'");
    });
}

Reply remove(const Context& context, Argv args) {
    auto parsed = parse_for("wendle cron delete", args, {.leading = 1});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 1) return usage_error("wendle cron delete", "usage: cron delete SCHEDULE");
    return update(context, [&](json& schedules) {
        auto index = find(schedules, parsed->positional[0]);
        if (!index) return missing(parsed->positional[0]);
        const std::string name = schedules[*index].value("name", ""), id = schedules[*index].value("id", "");
        // Removes by position; the name and id were copied first because the element is gone after
        // the erase.
        schedules.erase(schedules.begin() + static_cast<std::ptrdiff_t>(*index));
        return ok("deleted schedule '" + name + "' (" + id + ")");
    });
}

// Pause and resume share toggle, and each lambda binds the direction.
const Subcommand table[] = {
    {"list", list},
    {"show", show},
    {"runs", runs},
    {"add", add},
    {"set", set},
    {"pause", [](const Context& c, Argv a) { return toggle(c, a, true); }},
    {"resume", [](const Context& c, Argv a) { return toggle(c, a, false); }},
    {"delete", remove},
};

}  // namespace

// Hands the first argument to dispatch, which picks the matching entry from the table above.
Reply cron(const Context& context, Argv args) { return dispatch(context, args, "wendle cron", table); }

}  // namespace standin::wendle
