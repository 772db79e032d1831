/*
 * Builds the schedule tools, each a companion "cron" subcommand. The read tools and the set,
 * pause, resume and rm tools each build one fleet call from validated arguments. Show, pause,
 * resume and rm share schedule_call because they take the schedule alone. cron_add is its own
 * coroutine handler: cron_add_required checks the required members and every other text before the
 * node is known. The node then comes from "node" or else from fleet_node_id, and only then is the
 * real call built, marked as acting and run.
 */
#include "messaging/schedules.hpp"

#include "fleet/node.hpp"

namespace messaging {

using toolport::json;
using toolport::ToolOutput;

namespace {

namespace arg = toolport::arg;

// A function rather than one constant, so each argument list below gets its own copy of the
// required "schedule" argument.
toolport::Param schedule_param() { return arg::text("schedule", "schedule id or name").needed(); }

// The arguments of the tools that take the schedule alone.
const toolport::Params schedule_params{schedule_param()};

const toolport::Params runs_params{
    schedule_param(),
    arg::integer("limit", "default 20").range(1, 100),
};

const toolport::Params set_params{
    schedule_param(),
    arg::text("task", "new task text"),
    arg::text("criteria", "new acceptance criteria"),
};

const toolport::Params add_params{
    arg::text("name").needed(),
    arg::text("every", "cron expression, e.g. \"@daily 03:00\" or \"0 9 * * 1-5\"").needed(),
    arg::text("task", "the brief filed at every fire").needed(),
    arg::text("node", "default: this machine"),
    arg::text("project", "project key; default: the hub cwd's project"),
    arg::text("criteria", "acceptance criteria for the filed work"),
    arg::text("tz", "IANA zone; default machine-local"),
    arg::boolean("as_todo", "file todos instead of goals (default false → goals)"),
    arg::text("provider", "agent engine lane validated at CREATION"),
    arg::text("model"),
};

// cron SUBCOMMAND SCHEDULE, with "--json" for the read tools.
toolport::expected<fleet::CommandLine, ToolOutput> schedule_line(std::string_view subcommand,
                                                                 const toolport::Arguments& in, bool as_json) {
    // A refusal for "schedule" returns before the line is built.
    auto schedule = in.required_text("schedule");
    if (!schedule) return toolport::unexpected(schedule.error());
    fleet::CommandLine line(fleet::companion, {"cron", subcommand});
    line.text("schedule", std::move(*schedule));
    // "--json" follows the schedule directly; cron_runs passes false and adds it after its
    // "--limit" instead.
    if (as_json) line.word("--json");
    return line;
}

fleet::Built schedule_call(std::string_view subcommand, const json& args, bool as_json) {
    // Parses with schedule_params, so only "schedule" is read.
    auto line = schedule_line(subcommand, toolport::Arguments(schedule_params, args), as_json);
    if (!line) return toolport::unexpected(std::move(line.error()));
    return fleet::call_of(std::move(*line), std::nullopt, cron_limit_seconds);
}

boost::asio::awaitable<ToolOutput> cron_add(json args) {
    auto required = cron_add_required(args);
    // A refusal returns before the node lookup, so bad arguments never cost a fleet_node_id call.
    if (!required) co_return required.error();
    auto node = cron_add_node(args);
    // Awaited only when "node" is missing or blank.
    if (!node) node = co_await fleet::fleet_node_id();
    // The call is built a second time, now with the real node in place of the empty one that
    // cron_add_required judged with; a refusal here is returned as well.
    auto call = cron_add_call(*required, *node, args);
    if (!call) co_return call.error();
    // Set by hand because this handler is not wrapped in fleet::acting like the other mutating
    // tools.
    call->acts = true;
    ToolOutput output = co_await fleet::run(std::move(*call));
    co_return output;
}

}  // namespace

fleet::Call cron_list_call() {
    // Takes no arguments, so one call serves every use, limited to cron_limit_seconds (30).
    return {.program = &fleet::companion, .args = {"cron", "list", "--json"}, .limit = cron_limit_seconds};
}

fleet::Built cron_show_call(const json& args) { return schedule_call("show", args, true); }

// For example, {"schedule": "nightly", "limit": 5} builds cron runs nightly --limit 5 --json, in
// the order of the calls below.
fleet::Built cron_runs_call(const json& args) {
    const toolport::Arguments in(runs_params, args);
    auto line = schedule_line("runs", in, false);
    if (!line) return toolport::unexpected(std::move(line.error()));
    fleet::add_integer(*line, in, "limit", "--limit");
    line->word("--json");
    return fleet::call_of(std::move(*line), std::nullopt, cron_limit_seconds);
}

fleet::Built cron_set_call(const json& args) {
    const toolport::Arguments in(set_params, args);
    auto line = schedule_line("set", in, false);
    if (!line) return toolport::unexpected(std::move(line.error()));
    auto task = in.text("task");
    auto criteria = in.text("criteria");
    // At least one of the two must be given, so {"schedule": "x"} alone is refused with this
    // message.
    if (!task && !criteria) return toolport::unexpected(ToolOutput::failure("nothing to set — pass task and/or criteria"));
    // The task text goes on stdin only, whatever it holds.
    if (task) line->words({"--task", "-"});
    // Unlike the task, the criteria travel on the command line.
    fleet::add_string(*line, in, "criteria", "--criteria");
    // The task, when given, is the call's standard input; without it the call has none.
    return fleet::call_of(std::move(*line), std::move(task), cron_limit_seconds);
}

fleet::Built cron_toggle_call(std::string_view subcommand, const json& args) { return schedule_call(subcommand, args, false); }

// The rm tool runs the companion's "delete" subcommand.
fleet::Built cron_rm_call(const json& args) { return schedule_call("delete", args, false); }

toolport::expected<CronAddRequired, ToolOutput> cron_add_required(const json& args) {
    const toolport::Arguments in(add_params, args);
    // Checked in the order name, every, task, and the first refusal is returned.
    auto name = in.required_text("name");
    if (!name) return toolport::unexpected(name.error());
    auto every = in.required_text("every");
    if (!every) return toolport::unexpected(every.error());
    auto task = in.required_text("task");
    if (!task) return toolport::unexpected(task.error());
    CronAddRequired required{std::move(*name), std::move(*every), std::move(*task)};
    // Every text of the caller's is judged now, with an empty node in place
    // of this machine's name, which is our own.
    if (auto judged = cron_add_call(required, cron_add_node(args).value_or(""), args); !judged)
        return toolport::unexpected(std::move(judged.error()));
    return required;
}

std::optional<std::string> cron_add_node(const json& args) {
    // Parsed with add_params, the same list that cron_add_call reads.
    return toolport::Arguments(add_params, args).filled("node");
}

fleet::Built cron_add_call(const CronAddRequired& required, const std::string& node, const json& args) {
    const toolport::Arguments in(add_params, args);
    fleet::CommandLine line(fleet::companion, {"cron", "add"});
    // All four go on the line, the node included. For example, name "backup", every "@daily
    // 03:00", task "prune logs" and node "mini" give cron add backup --every "@daily 03:00" --task
    // "prune logs" --node mini, followed by any optional flags in the order below.
    line.text("name", required.name)
        .option("--every", "every", required.every)
        .option("--task", "task", required.task)
        .option("--node", "node", node);
    fleet::add_string(line, in, "project", "--project");
    fleet::add_string(line, in, "criteria", "--criteria");
    fleet::add_string(line, in, "tz", "--tz");
    fleet::add_flag(line, in, "as_todo", "--todo");
    fleet::add_string(line, in, "provider", "--provider");
    fleet::add_string(line, in, "model", "--model");
    // No standard input here: unlike in cron_set, the task rides the command line. The limit is
    // cron_add_limit_seconds (60).
    return fleet::call_of(std::move(line), std::nullopt, cron_add_limit_seconds);
}

toolport::Tool tool_cron_list() {
    return toolport::Tool(
        "cron_list",
        "List the fleet's schedules (wendle cron list): name, expression, paused/armed, next fire, target node. "
        "READ-ONLY — safe to call any time.",
        toolport::schema({}), fleet::program_handler(fleet::fixed(cron_list_call())));
}

toolport::Tool tool_cron_show() {
    // Read tools go to program_handler directly, without fleet::acting.
    return toolport::Tool(
        "cron_show",
        "One schedule in full (wendle cron show): expression, tz, task text, policy, last/next fire, recent fires. "
        "READ-ONLY.",
        toolport::schema(schedule_params), fleet::program_handler(cron_show_call));
}

toolport::Tool tool_cron_runs() {
    return toolport::Tool(
        "cron_runs",
        "Per-run audit for one schedule (wendle cron runs): what each fire actually DID — filed work row, its fate, "
        "evidence. READ-ONLY.",
        toolport::schema(runs_params), fleet::program_handler(cron_runs_call));
}

toolport::Tool tool_cron_add() {
    // The coroutine is the handler itself and bypasses program_handler; it sets acts on its call
    // instead.
    return toolport::Tool(
        "cron_add",
        "MUTATES + COMMITS: create a RECURRING schedule (wendle cron add). A schedule is a commitment the platform "
        "scheduler enforces: it fires WITHOUT the user present, files REAL work into the queue, and that work "
        "dispatches REAL agents that spend money. Confirm the exact name/every/task with the user before calling; "
        "state them verbatim in your reply. `node` defaults to this machine — schedules are node-local.",
        toolport::schema(add_params), cron_add);
}

toolport::Tool tool_cron_set() {
    return toolport::Tool(
        "cron_set",
        "MUTATES: edit what a schedule's future fires will run (wendle cron set — task text and/or acceptance "
        "criteria). Confirm the new text with the user; it executes unattended.",
        toolport::schema(set_params), fleet::program_handler(fleet::acting(cron_set_call)));
}

toolport::Tool tool_cron_pause() {
    return toolport::Tool(
        "cron_pause",
        "MUTATES: pause a schedule (wendle cron pause) — the user's way out of a commitment. Confirm before calling: "
        "a model pausing schedules unasked is how trust dies. The gap is handled by the schedule's catchup policy on "
        "resume.",
        toolport::schema(schedule_params),
        fleet::program_handler(fleet::acting([](const json& args) { return cron_toggle_call("pause", args); })));
}

toolport::Tool tool_cron_resume() {
    return toolport::Tool(
        "cron_resume",
        "MUTATES: resume a paused schedule (wendle cron resume) — its fires become live again and missed ones may "
        "catch up per the schedule's policy. Confirm before calling.",
        toolport::schema(schedule_params),
        fleet::program_handler(fleet::acting([](const json& args) { return cron_toggle_call("resume", args); })));
}

toolport::Tool tool_cron_rm() {
    return toolport::Tool(
        "cron_rm",
        "MUTATES + DELETES: remove a schedule permanently (wendle cron rm). Confirm with the user by name first — an "
        "agent \"cleaning up\" schedules unasked is how trust dies.",
        toolport::schema(schedule_params), fleet::program_handler(fleet::acting(cron_rm_call)));
}

}  // namespace messaging
