/*
 * Table tests for the cron call builders in messaging. Each Case pairs a builder with JSON
 * arguments and either the Call expected or the refusal text, and check() compares the two.
 * pause_call and resume_call fit cron_toggle_call to the one-argument builder shape. The CronAdd
 * tests cover three parts in turn: cron_add_required validates and refuses, cron_add_node reads
 * the node, and cron_add_call assembles the command from the required part, a chosen node and the
 * optional arguments.
 */
#include <gtest/gtest.h>

#include "messaging/schedules.hpp"

namespace {

using fleet::Built;
using fleet::Call;
using toolport::json;
using Args = std::vector<std::string>;

// An empty call marks a case that must be refused, with refusal as the exact failure text.
struct Case {
    const char* name;
    std::function<Built(const json&)> build;
    json args;
    std::optional<Call> call;  // none: refused with `refusal`
    std::string refusal{};
};

// Compares args, input and limit field by field and leaves the program pointer out. On a refusal
// it compares the whole ToolOutput failure.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    auto built = c.build(c.args);
    if (c.call) {
        ASSERT_TRUE(built.has_value()) << built.error().text;
        EXPECT_EQ(built->args, c.call->args);
        EXPECT_EQ(built->input, c.call->input);
        EXPECT_EQ(built->limit, c.call->limit);
    } else {
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), toolport::ToolOutput::failure(c.refusal));
    }
}

// The verb passed to cron_toggle_call becomes the second argument after "cron".
Built pause_call(const json& args) { return messaging::cron_toggle_call("pause", args); }
Built resume_call(const json& args) { return messaging::cron_toggle_call("resume", args); }

TEST(ScheduleCalls, Table) {
    using namespace messaging;
    // The spaces around the name show trimming: the expected argument is "nightly".
    const json s = {{"schedule", " nightly "}};
    // show, pause, resume and rm trim the schedule. A blank, non-string or null schedule, or array
    // arguments, give "schedule is required". runs adds --limit only for an integer from 1 to 100;
    // 0, -3, 500, 5.5, "5" and a value beyond int64 drop the option without refusing. set sends
    // the task untouched through stdin behind "--task -", even when it is empty, and passes
    // criteria untrimmed after the task. rm maps to the verb "delete".
    const Case cases[] = {
        {"show trims the schedule", cron_show_call, s,
         Call{&fleet::companion, Args{"cron", "show", "nightly", "--json"}, std::nullopt, 30}},
        {"show: a blank schedule is refused", cron_show_call, {{"schedule", "  "}}, {}, "schedule is required"},
        {"show: a number is no schedule", cron_show_call, {{"schedule", 4}}, {}, "schedule is required"},
        {"show: null arguments", cron_show_call, nullptr, {}, "schedule is required"},
        {"runs with a limit in range", cron_runs_call, {{"schedule", "S"}, {"limit", 5}},
         Call{&fleet::companion, Args{"cron", "runs", "S", "--limit", "5", "--json"}, std::nullopt, 30}},
        {"runs: limits at both ends", cron_runs_call, {{"schedule", "S"}, {"limit", 100}},
         Call{&fleet::companion, Args{"cron", "runs", "S", "--limit", "100", "--json"}, std::nullopt, 30}},
        {"runs: 500 is out of range", cron_runs_call, {{"schedule", "S"}, {"limit", 500}},
         Call{&fleet::companion, Args{"cron", "runs", "S", "--json"}, std::nullopt, 30}},
        {"runs: 0 adds nothing", cron_runs_call, {{"schedule", "S"}, {"limit", 0}},
         Call{&fleet::companion, Args{"cron", "runs", "S", "--json"}, std::nullopt, 30}},
        {"runs: negative", cron_runs_call, {{"schedule", "S"}, {"limit", -3}},
         Call{&fleet::companion, Args{"cron", "runs", "S", "--json"}, std::nullopt, 30}},
        {"runs: fraction", cron_runs_call, {{"schedule", "S"}, {"limit", 5.5}},
         Call{&fleet::companion, Args{"cron", "runs", "S", "--json"}, std::nullopt, 30}},
        {"runs: text", cron_runs_call, {{"schedule", "S"}, {"limit", "5"}},
         Call{&fleet::companion, Args{"cron", "runs", "S", "--json"}, std::nullopt, 30}},
        {"runs: beyond int64", cron_runs_call, json::parse(R"({"schedule":"S","limit":18446744073709551615})"),
         Call{&fleet::companion, Args{"cron", "runs", "S", "--json"}, std::nullopt, 30}},
        {"set: the task rides stdin", cron_set_call, {{"schedule", "S"}, {"task", " -rf \"$(x)\"\n"}},
         Call{&fleet::companion, Args{"cron", "set", "S", "--task", "-"}, " -rf \"$(x)\"\n", 30}},
        {"set: an empty task is still set", cron_set_call, {{"schedule", "S"}, {"task", ""}},
         Call{&fleet::companion, Args{"cron", "set", "S", "--task", "-"}, "", 30}},
        {"set: criteria alone, on the command line and as given", cron_set_call, {{"schedule", "S"}, {"criteria", " ok "}},
         Call{&fleet::companion, Args{"cron", "set", "S", "--criteria", " ok "}, std::nullopt, 30}},
        {"set: both", cron_set_call, {{"schedule", "S"}, {"criteria", "c"}, {"task", "t"}},
         Call{&fleet::companion, Args{"cron", "set", "S", "--task", "-", "--criteria", "c"}, "t", 30}},
        {"set: nothing to set", cron_set_call, {{"schedule", "S"}, {"task", 3}}, {},
         "nothing to set — pass task and/or criteria"},
        {"set: the schedule is checked first", cron_set_call, json::object(), {}, "schedule is required"},
        {"pause", pause_call, s, Call{&fleet::companion, Args{"cron", "pause", "nightly"}, std::nullopt, 30}},
        {"resume", resume_call, s, Call{&fleet::companion, Args{"cron", "resume", "nightly"}, std::nullopt, 30}},
        {"resume refused", resume_call, json::array(), {}, "schedule is required"},
        {"rm runs delete", cron_rm_call, s,
         Call{&fleet::companion, Args{"cron", "delete", "nightly"}, std::nullopt, 30}},
    };
    for (const auto& c : cases) check(c);
    // cron_list_call takes no arguments, so it is compared directly rather than through the table.
    EXPECT_EQ(cron_list_call(), (Call{&fleet::companion, Args{"cron", "list", "--json"}, std::nullopt, 30}));
}

TEST(CronAdd, Required) {
    // The fields are checked in the order name, every, task. The first one that is missing, blank
    // or not a string is the one named.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "name is required"},
        {{{"every", "@daily"}, {"task", "t"}}, "name is required"},
        {{{"name", "n"}, {"every", " "}, {"task", "t"}}, "every is required"},
        {{{"name", "n"}, {"every", "@daily"}, {"task", false}}, "task is required"},
    };
    for (const auto& [args, refusal] : cases) {
        SCOPED_TRACE(args.dump());
        auto required = messaging::cron_add_required(args);
        ASSERT_FALSE(required.has_value());
        EXPECT_EQ(required.error(), toolport::ToolOutput::failure(refusal));
    }
}

TEST(CronAdd, Call) {
    // The padding in base shows that name, every and task are all trimmed, unlike cron_set's task.
    // "--node" always follows the task, and the node comes first in each tail.
    const json base = {{"name", " backup "}, {"every", " @daily 03:00 "}, {"task", "\trun it\n"}};
    const Args head = {"cron", "add", "backup", "--every", "@daily 03:00", "--task", "run it", "--node"};
    struct Case {
        const char* name;
        json extra;
        // A non-blank string is returned exactly as given, spaces included. A blank value or one
        // of another type gives none.
        std::optional<std::string> node;  // what cron_add_node reads
        Args tail;
    };
    const Case cases[] = {
        {"no node: this machine's", json::object(), std::nullopt, {"mac"}},
        {"blank node: this machine's", {{"node", "  "}}, std::nullopt, {"mac"}},
        {"node as given", {{"node", " peer "}}, " peer ", {" peer "}},
        {"node of another type", {{"node", 1}}, std::nullopt, {"mac"}},
        {"every option in its order",
         {{"model", "m"}, {"provider", "p"}, {"as_todo", true}, {"tz", "Europe/Berlin"}, {"criteria", " c "},
          {"project", "proj"}},
         std::nullopt,
         {"mac", "--project", "proj", "--criteria", " c ", "--tz", "Europe/Berlin", "--todo", "--provider", "p",
          "--model", "m"}},
        {"empty project still passed", {{"project", ""}}, std::nullopt, {"mac", "--project", ""}},
        {"as_todo only when true", {{"as_todo", "true"}, {"tz", 3}}, std::nullopt, {"mac"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json args = base;
        // update overwrites base keys with the case's extra keys and adds the new ones.
        args.update(c.extra);
        EXPECT_EQ(messaging::cron_add_node(args), c.node);
        auto required = messaging::cron_add_required(args);
        ASSERT_TRUE(required.has_value());
        // When cron_add_node yields none the test supplies "mac". The tail then starts with
        // whatever node the caller passed.
        auto call = messaging::cron_add_call(*required, c.node.value_or("mac"), args);
        ASSERT_TRUE(call.has_value()) << call.error().text;
        Args expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(call->args, expected);
        EXPECT_EQ(call->input, std::nullopt);
        // Adding a schedule uses a limit of 60, while every other cron call in the table uses 30.
        EXPECT_EQ(call->limit, 60);
    }
}

}  // namespace
