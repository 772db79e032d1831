// A caller's text reaches an outside program as the value it is: the rule on
// its own, the command line that applies it, and the rule as every family of
// builders applies it (refused before anything runs, or passed verbatim).
#include "fleet/process/command_line.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "agents/launch.hpp"
#include "agents/send.hpp"
#include "fleet/builder.hpp"
#include "gui/act.hpp"
#include "knowledge/brainstorm.hpp"
#include "knowledge/briefs.hpp"
#include "knowledge/research.hpp"
#include "knowledge/search.hpp"
#include "media/gateway.hpp"
#include "media/lumafin.hpp"
#include "media/qwencloud.hpp"
#include "messaging/channels.hpp"
#include "messaging/chat.hpp"
#include "messaging/fleet_msg.hpp"
#include "messaging/schedules.hpp"
#include "trade/tools.hpp"
#include "trade/wendle_trade.hpp"

namespace {

using fleet::Place;
using toolport::json;
using toolport::ToolOutput;
using Args = std::vector<std::string>;

// This is the shared tail of every refusal for a value of "-".
const std::string companion_stdin = "which wendle reads as standard input; nothing was run";

// With key "k" the result reads "refused: k is '-', which wendle reads as standard input; nothing
// was run".
std::string stdin_refusal(const std::string& key) { return "refused: " + key + " is '-', " + companion_stdin; }
// The program name defaults to "wendle" for companion builders; the kinemat and trade cases pass
// their own name so the message names the program that would misread the value.
std::string option_refusal(const std::string& key, const std::string& program = "wendle") {
    return "refused: " + key + " begins with '-', so " + program + " could take it for an option; nothing was run";
}

// For the companion, "-" is refused in either place, while other text that begins with '-' is
// refused only when it stands alone; after an option it passes. The plain program accepts "-"
// after an option but refuses it alone as an option. A leading space, an inner dash and empty text
// are accepted everywhere.
TEST(ReadsAsGiven, Table) {
    // This Program sets only its name, and the cases show it does not refuse "-" after an option
    // as the companion does.
    const fleet::Program plain{.name = "prog"};
    struct Case {
        const fleet::Program* reader;
        const char* value;
        Place place;
        // A value of nullopt means the text is accepted.
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {&fleet::companion, "-", Place::after_option, stdin_refusal("k")},
        {&fleet::companion, "-", Place::alone, stdin_refusal("k")},
        {&fleet::companion, "--tag", Place::alone, option_refusal("k")},
        {&fleet::companion, "-x", Place::alone, option_refusal("k")},
        {&fleet::companion, "--", Place::alone, option_refusal("k")},
        {&fleet::companion, "--tag", Place::after_option, std::nullopt},
        {&fleet::companion, "--", Place::after_option, std::nullopt},
        {&fleet::companion, " -x", Place::alone, std::nullopt},
        {&fleet::companion, "a-b", Place::alone, std::nullopt},
        {&fleet::companion, "", Place::alone, std::nullopt},
        {&plain, "-", Place::after_option, std::nullopt},
        {&plain, "-", Place::alone, option_refusal("k", "prog")},
        {&plain, "--x", Place::alone, option_refusal("k", "prog")},
        {&plain, "--x", Place::after_option, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader->name) + " [" + c.value + "] " +
                     (c.place == Place::alone ? "alone" : "after option"));
        // "k" is only the key quoted back in the refusal text.
        const auto read = fleet::reads_as_given(*c.reader, "k", c.value, c.place);
        // Success maps to nullopt, so one comparison covers both outcomes.
        EXPECT_EQ(read ? std::nullopt : std::optional(read.error()), c.refusal);
    }
}

// The builder's own words, added by word() and words(), are never judged, even "-" and "--". Only
// the caller's values, given to text() or as an option's value, go through the rule.
TEST(CommandLine, KeepsTheFirstRefusalAndNeverJudgesOurWords) {
    fleet::CommandLine ours(fleet::companion, {"research", "save"});
    // option() takes the flag, the key used in messages and the value; "--14d" passes because it
    // follows its flag.
    ours.word("-").words({"--json", "--"}).option("--since", "since", "--14d");
    // finish() is called on an rvalue, so the builder is moved from here and must not be used
    // again.
    auto accepted = std::move(ours).finish();
    ASSERT_TRUE(accepted.has_value()) << accepted.error().text;
    EXPECT_EQ(*accepted, (Args{"research", "save", "-", "--json", "--", "--since", "--14d"}));

    fleet::CommandLine theirs(fleet::companion, {"msg"});
    // All three caller values would be refused: "--all" and "-y" stand alone, and "-" follows
    // --from. Only the first refusal, for "to", comes back.
    theirs.text("to", "--all").option("--from", "from", "-").text("later", "-y");
    auto refused = std::move(theirs).finish();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ToolOutput::failure(option_refusal("to")));
}

// Every builder the same way: a list or a refusal.
using Listed = toolport::expected<Args, ToolOutput>;
using Build = std::function<Listed(const json&)>;

// Any built result with an args member is reduced to its argument list, and a refusal is passed on
// unchanged, so every family compares alike.
template <class Built>
Listed args_of(const Built& built) {
    if (!built) return toolport::unexpected(built.error());
    return built->args;
}

// This wraps a builder function in the common Build type. The kinemat and trade variants produce
// the same wrapper and only name the family in the tables.
Build wendle_builder(fleet::Built (*build)(const json&)) {
    return [build](const json& args) { return args_of(build(args)); };
}
Build kinemat_builder(fleet::Built (*build)(const json&)) { return wendle_builder(build); }
Build trade_builder(fleet::Built (*build)(const json&)) { return wendle_builder(build); }

// base is taken by value so the caller's object stays intact; update() overwrites keys that extra
// repeats and adds the rest.
json merged(json base, const json& extra) {
    base.update(extra);
    return base;
}

struct Case {
    const char* name;
    Build build;
    json args;
    // This holds the expected argument list for success, or the refusal text, which check wraps in
    // ToolOutput::failure.
    std::variant<Args, std::string> answer;  // the list, or the refusal
};

// An ASSERT failure here ends the test at the first case whose outcome kind differs, so the later
// cases are not run.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
        auto listed = c.build(c.args);
        if (const auto* argv = std::get_if<Args>(&c.answer)) {
            ASSERT_TRUE(listed.has_value()) << listed.error().text;
            EXPECT_EQ(*listed, *argv);
        } else {
            ASSERT_FALSE(listed.has_value());
            EXPECT_EQ(listed.error(), ToolOutput::failure(std::get<std::string>(c.answer)));
        }
    }
}

// Where the companion reads a caller's text as something else.
TEST(CallerTexts, CompanionRefusals) {
    // The channel name is the builder's first argument; telegram stands in for the whole channel
    // family.
    auto telegram = [](const json& args) { return args_of(messaging::channel_send_call("telegram", args)); };
    // cron_add is built in two steps. cron_add_required judges the caller's fields, then
    // cron_add_call takes its result along with the node name "mac". The lambda chains the two so
    // that a refusal from either step ends the case.
    auto cron_add = [](const json& args) -> Listed {
        auto required = messaging::cron_add_required(args);
        if (!required) return toolport::unexpected(required.error());
        return args_of(messaging::cron_add_call(*required, "mac", args));
    };
    // These are the base arguments for the cron_add cases that add one more field through
    // merged().
    const json add = {{"name", "n"}, {"every", "@daily"}, {"task", "t"}};
    const json query_with_option = {{"query", "--kind plan needle"}};
    // The cases show that values are trimmed before judging, so " - " is refused as standard input
    // and " --help " as an option. Queries are split into terms, and a quoted group is still one
    // term. Arrays are judged item by item, and the refusal names "an item of <key>".
    check({
        {"search: a term that looks like an option", wendle_builder(knowledge::knowledge_search_call),
         query_with_option, option_refusal("a term of query")},
        {"search: a quoted term",
         wendle_builder(knowledge::knowledge_search_call),
         {{"query", R"(x "-n 1")"}},
         option_refusal("a term of query")},
        {"search: a kind of '-'",
         wendle_builder(knowledge::knowledge_search_call),
         {{"query", "x"}, {"kind", " - "}},
         stdin_refusal("kind")},
        {"research_save: topic",
         wendle_builder(knowledge::research_save_call),
         {{"topic", " - "}, {"content", "body"}},
         stdin_refusal("topic")},
        {"research_read: topic",
         wendle_builder(knowledge::research_read_call),
         {{"topic", "--all"}},
         option_refusal("topic")},
        {"project_note: text",
         wendle_builder(knowledge::project_note_call),
         {{"project", "p"}, {"text", "- a fact"}},
         option_refusal("text")},
        {"project_brief: project",
         wendle_builder(knowledge::project_brief_call),
         {{"project", "-"}},
         stdin_refusal("project")},
        {"brainstorm_new: title",
         wendle_builder(knowledge::brainstorm_new_call),
         {{"project", "p"}, {"title", "-t"}, {"outline", "- idea"}},
         option_refusal("title")},
        {"brainstorm_new: root",
         wendle_builder(knowledge::brainstorm_new_call),
         {{"project", "p"}, {"title", "t"}, {"outline", "- idea"}, {"root", "-"}},
         stdin_refusal("root")},
        {"brainstorm_grow: an added thought",
         wendle_builder(knowledge::brainstorm_grow_call),
         {{"project", "p"}, {"name", "n"}, {"under", "u"}, {"add", {"ok", " - "}}},
         stdin_refusal("an item of add")},
        {"vexa: prompt", wendle_builder(media::vexa_generate_call), {{"prompt", "-p"}}, option_refusal("prompt")},
        {"vexa: size",
         wendle_builder(media::vexa_generate_call),
         {{"prompt", "p"}, {"size", "-"}},
         stdin_refusal("size")},
        {"qwencloud_image: an edit path",
         wendle_builder(media::qwencloud_image_call),
         {{"prompt", "p"}, {"edit", {"-"}}},
         stdin_refusal("an item of edit")},
        {"qwencloud_task: task id",
         wendle_builder(media::qwencloud_task_call),
         {{"task_id", "-1"}},
         option_refusal("task_id")},
        {"lumafin_import: a path",
         wendle_builder(media::lumafin_import_call),
         {{"paths", {"/a.mp4", "-b.mp4"}}},
         option_refusal("an item of paths")},
        {"lumafin_edit: file", wendle_builder(media::lumafin_edit_call), {{"file", "-"}}, stdin_refusal("file")},
        {"lumafin_project_open: id",
         wendle_builder(media::lumafin_project_open_call),
         {{"id", "--json"}},
         option_refusal("id")},
        {"channel send: to", telegram, {{"to", "-100123"}, {"text", "hi"}}, option_refusal("to")},
        {"channel send: text", telegram, {{"to", "42"}, {"text", " --help "}}, option_refusal("text")},
        {"whatsapp send: identity",
         wendle_builder(messaging::whatsapp_send_call),
         {{"to", "07"}, {"text", "hi"}, {"identity", "-"}},
         stdin_refusal("identity")},
        {"whatsapp recent: identity",
         wendle_builder(messaging::whatsapp_recent_call),
         {{"identity", "-"}},
         stdin_refusal("identity")},
        {"fleet_msg: to",
         wendle_builder(messaging::fleet_msg_call),
         {{"to", "-"}, {"text", "body"}},
         stdin_refusal("to")},
        {"fleet_msg: from",
         wendle_builder(messaging::fleet_msg_call),
         {{"to", "a"}, {"text", "body"}, {"from", "-"}},
         stdin_refusal("from")},
        {"fleet_inbox: agent", wendle_builder(messaging::fleet_inbox_call), {{"agent", "-"}}, stdin_refusal("agent")},
        {"cron_show: schedule",
         wendle_builder(messaging::cron_show_call),
         {{"schedule", "--all"}},
         option_refusal("schedule")},
        {"cron_set: criteria",
         wendle_builder(messaging::cron_set_call),
         {{"schedule", "s"}, {"criteria", "-"}},
         stdin_refusal("criteria")},
        {"cron_add: name", cron_add, {{"name", "-n"}, {"every", "@daily"}, {"task", "t"}}, option_refusal("name")},
        {"cron_add: task", cron_add, {{"name", "n"}, {"every", "@daily"}, {"task", " - "}}, stdin_refusal("task")},
        {"cron_add: node", cron_add, merged(add, {{"node", "-"}}), stdin_refusal("node")},
        {"cron_add: criteria", cron_add, merged(add, {{"criteria", "-"}}), stdin_refusal("criteria")},
        {"agent_launch: cwd", wendle_builder(agents::launch_call), {{"cwd", "-"}, {"brief", "b"}}, stdin_refusal("cwd")},
        {"agent_send: to",
         [](const json& args) { return args_of(agents::send_call(args["to"].get<std::string>(), "hi")); },
         {{"to", "-x"}},
         option_refusal("to")},
    });
}

// The caller's part of cron_add is judged before this machine's name is
// looked up.
TEST(CallerTexts, CronAddJudgesBeforeTheNode) {
    // Refusing tz in cron_add_required alone shows the refusal comes before cron_add_call ever
    // takes a node name.
    auto required = messaging::cron_add_required({{"name", "n"}, {"every", "@daily"}, {"task", "t"}, {"tz", "-"}});
    ASSERT_FALSE(required.has_value());
    EXPECT_EQ(required.error(), ToolOutput::failure(stdin_refusal("tz")));
}

// Option values that begin with "-", and texts that ride standard input, go
// as given.
TEST(CallerTexts, CompanionPassesVerbatim) {
    // The expected lists also fix the argument order: search puts its terms first, then "--json -n
    // 15", then --project before --since, whatever order the keys came in. In fleet_msg a body of
    // "-" is absent from the argument list.
    check({
        {"search: option values",
         wendle_builder(knowledge::knowledge_search_call),
         {{"query", "needle"}, {"since", "-14d"}, {"project", "--kind"}},
         Args{"search", "needle", "--json", "-n", "15", "--project", "--kind", "--since", "-14d"}},
        {"search: a term with a dash inside",
         wendle_builder(knowledge::knowledge_search_call),
         {{"query", "a-b c--"}},
         Args{"search", "a-b", "c--", "--json", "-n", "15"}},
        {"cron_set: the task rides stdin, criteria after its option",
         wendle_builder(messaging::cron_set_call),
         {{"schedule", "s"}, {"task", "-"}, {"criteria", "--tag"}},
         Args{"cron", "set", "s", "--task", "-", "--criteria", "--tag"}},
        {"fleet_msg: a body of '-' rides stdin",
         wendle_builder(messaging::fleet_msg_call),
         {{"to", "a"}, {"text", "-"}, {"from", "--x"}},
         Args{"msg", "a", "--from", "--x"}},
        {"brainstorm_grow: thoughts after their option",
         wendle_builder(knowledge::brainstorm_grow_call),
         {{"project", "p"}, {"name", "n"}, {"under", "-u"}, {"add", {"--x"}}},
         Args{"brainstorm", "grow", "n", "--project", "p", "--under", "-u", "--add", "--x"}},
    });
}

// For kinemat, "-" alone is refused as an option, as with the plain program, and the refusal names
// "kinemat". Values after a flag pass. Numbers such as -5 go through as their digits without
// judging, and a script placed after "--json" is taken as given.
TEST(CallerTexts, KinematAndTrade) {
    // The trade builders name "wendle-trade" in refusals; in close and check, option values such
    // as "-" and "--x" pass because each follows its flag.
    check({
        {"type: text", kinemat_builder(gui::type_invocation), {{"text", "- item"}}, option_refusal("text", "kinemat")},
        {"key: combo", kinemat_builder(gui::key_invocation), {{"combo", "-"}}, option_refusal("combo", "kinemat")},
        {"press: a label",
         kinemat_builder(gui::press_invocation),
         {{"app", "Mail"}, {"labels", {"Settings", "--app"}}},
         option_refusal("an item of labels", "kinemat")},
        {"type: option values and a leading space",
         kinemat_builder(gui::type_invocation),
         {{"text", " -x"}, {"guard", "-"}},
         Args{"type", " -x", "--guard", "-"}},
        {"click: numbers go as they are",
         kinemat_builder(gui::click_invocation),
         {{"x", 10}, {"y", -5}, {"app", "-"}},
         Args{"click", "10", "-5", "--app", "-"}},
        {"run: the script follows --json",
         kinemat_builder(gui::run_invocation),
         {{"script", "--help"}},
         Args{"run", "--json", "--help"}},
        {"diary: text",
         trade_builder(trade::diary_write_call),
         {{"text", "--tag"}},
         option_refusal("text", "wendle-trade")},
        {"close: option values",
         trade_builder(trade::close_call),
         {{"id", "-"}, {"outcome", "--x"}},
         Args{"close", "--id", "-", "--outcome", "--x"}},
        {"check: option values",
         trade_builder(trade::check_call),
         {{"symbol", "--tag"}, {"why", "-"}},
         Args{"check", "--symbol", "--tag", "--why", "-", "--json"}},
    });
}

}  // namespace
