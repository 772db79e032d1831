#include "knowledge/research.hpp"

#include "knowledge/arguments.hpp"

namespace knowledge {

using toolport::json;
using toolport::ToolOutput;

fleet::Built research_read_call(const json& args) {
    auto topic = trimmed_str(args, "topic");
    fleet::CommandLine line(fleet::companion, {"research"});
    if (topic.empty()) line.word("list");
    else line.word("read").text("topic", std::move(topic));
    return fleet::call_of(std::move(line), std::nullopt, knowledge_limit_seconds);
}

fleet::Built research_save_call(const json& args) {
    auto topic = trimmed_str(args, "topic");
    auto content = toolport::str(args, "content").value_or("");
    if (topic.empty() || toolport::trim(content).empty()) {
        return toolport::unexpected(ToolOutput::failure("topic and content are required"));
    }
    fleet::CommandLine line(fleet::companion, {"research", "save"});
    line.text("topic", std::move(topic)).word("-");
    return fleet::call_of(std::move(line), std::move(content), knowledge_limit_seconds);
}

toolport::Tool tool_research_read() {
    json schema = {
        {"type", "object"},
        {"properties", {{"topic", {{"type", "string"}, {"description", "topic slug; omit to list topics"}}}}},
    };
    return toolport::Tool(
        "research_read",
        "Read a topic from the shared cross-project research area (reusable findings, daily work digests like "
        "'daily-2026-08-04'). Omit `topic` to list available topics.",
        std::move(schema), fleet::program_handler(research_read_call));
}

toolport::Tool tool_research_save() {
    json schema = {
        {"type", "object"},
        {"properties",
         {{"topic", {{"type", "string"}, {"description", "kebab-case topic slug"}}},
          {"content", {{"type", "string"}, {"description", "markdown body"}}}}},
        {"required", json::array({"topic", "content"})},
    };
    return toolport::Tool(
        "research_save",
        "Save (or append to) a topic in the shared cross-project research area — use this to persist reconciled "
        "memory/findings so every machine and session sees them. Existing topics get a dated Update section "
        "appended, never overwritten.",
        std::move(schema), fleet::program_handler(research_save_call));
}

}  // namespace knowledge
