/*
 * Helpers a tool's builder uses to turn declared arguments into command-line words, to refuse JSON
 * nested too deep, and to make tools that take no arguments. Each add_ helper reads one member
 * through the Arguments accessors and appends nothing when that member is absent.
 */
#include "fleet/builder.hpp"

namespace fleet {

using toolport::json;
using toolport::ToolOutput;

void add_string(CommandLine& line, const toolport::Arguments& in, std::string_view key, std::string_view option) {
    if (auto value = in.text(key)) line.option(option, key, std::move(*value));
}

void add_integer(CommandLine& line, const toolport::Arguments& in, std::string_view key, std::string_view option) {
    if (auto value = in.integer(key)) line.word(std::string(option)).word(std::to_string(*value));
}

void add_flag(CommandLine& line, const toolport::Arguments& in, std::string_view key, std::string_view option) {
    if (in.flag(key)) line.word(std::string(option));
}

bool nested_within(const json& value, std::size_t max_depth) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        // Scalars are skipped before the depth test, so with max_depth 1 the array [1] passes,
        // while [[1]] fails at its inner array on level 2.
        if (!node->is_structured()) continue;
        if (depth > max_depth) return false;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

ToolOutput too_deep(std::string_view key) {
    return ToolOutput::failure(std::string(key) + " nests deeper than " + std::to_string(max_json_depth) + " levels");
}

toolport::Tool fixed_tool(std::string name, std::string description, Call call) {
    return toolport::Tool(std::move(name), std::move(description), toolport::schema({}),
                          program_handler(fixed(std::move(call))));
}

}  // namespace fleet
