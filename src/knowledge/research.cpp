/*
 * Builds companion calls for the shared research area. research_read turns an absent or blank
 * topic into `research list` and any other topic into `research read <topic>`. research_save runs
 * `research save <topic> -` and passes the content to call_of as standard input instead of as an
 * argument. Both calls use the knowledge time limit. Only the save tool goes through
 * fleet::acting.
 */
#include "knowledge/research.hpp"

#include "knowledge/arguments.hpp"

namespace knowledge {

using toolport::json;
using toolport::ToolOutput;

namespace {

namespace arg = toolport::arg;

const toolport::Params read_params{
    arg::text("topic", "topic slug; omit to list topics"),
};

constexpr const char* save_refusal = "topic and content are required";
const toolport::Params save_params{
    arg::text("topic", "kebab-case topic slug").needed(save_refusal),
    arg::text("content", "markdown body").needed(save_refusal),
};

}  // namespace

fleet::Built research_read_call(const json& args) {
    // The topic has no needed() refusal, so this call is never refused. A missing topic becomes
    // the empty string and selects listing.
    auto topic = toolport::Arguments(read_params, args).trimmed("topic").value_or("");
    fleet::CommandLine line(fleet::companion, {"research"});
    if (topic.empty()) line.word("list");
    else line.word("read").text("topic", std::move(topic));
    return fleet::call_of(std::move(line), std::nullopt, knowledge_limit_seconds);
}

fleet::Built research_save_call(const json& args) {
    const toolport::Arguments in(save_params, args);
    auto topic = in.trimmed("topic");
    // The untrimmed content is what gets sent. Only the presence check uses the trimmed form, so
    // surrounding white space in the markdown body is kept.
    auto content = in.text("content");
    // Either value missing gives the refusal keyed on "topic", which has the same text as the
    // content's refusal.
    if (!topic || !in.trimmed("content")) return toolport::unexpected(in.missing("topic"));
    fleet::CommandLine line(fleet::companion, {"research", "save"});
    // The "-" word follows the topic, and the content goes as call_of's second argument, so a
    // large body never sits on the command line.
    line.text("topic", std::move(*topic)).word("-");
    return fleet::call_of(std::move(line), std::move(content), knowledge_limit_seconds);
}

toolport::Tool tool_research_read() {
    return toolport::Tool(
        "research_read",
        "Read a topic from the shared cross-project research area (reusable findings, daily work digests like "
        "'daily-2026-08-04'). Omit `topic` to list available topics.",
        toolport::schema(read_params), fleet::program_handler(research_read_call));
}

toolport::Tool tool_research_save() {
    return toolport::Tool(
        "research_save",
        "Save (or append to) a topic in the shared cross-project research area — use this to persist reconciled "
        "memory/findings so every machine and session sees them. Existing topics get a dated Update section "
        "appended, never overwritten.",
        toolport::schema(save_params), fleet::program_handler(fleet::acting(research_save_call)));
}

}  // namespace knowledge
