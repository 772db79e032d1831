#include "fleet/builder.hpp"

namespace fleet {

using toolport::json;
using toolport::ToolOutput;

const json* member(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

std::optional<std::string> non_blank(const json& args, std::string_view key) {
    auto value = toolport::str(args, key);
    if (!value || toolport::trim(*value).empty()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> int_in_range(const json& args, std::string_view key, std::int64_t min, std::int64_t max) {
    auto value = toolport::int64(args, key);
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

void add_string(CommandLine& line, const json& args, std::string_view key, std::string_view option) {
    if (auto value = toolport::str(args, key)) line.option(option, key, std::move(*value));
}

void add_integer(CommandLine& line, const json& args, std::string_view key, std::string_view option,
                 std::int64_t min, std::int64_t max) {
    if (auto value = int_in_range(args, key, min, max)) line.word(std::string(option)).word(std::to_string(*value));
}

void add_int(CommandLine& line, const json& args, std::string_view key, std::string_view option) {
    if (auto value = toolport::int64(args, key)) line.word(std::string(option)).word(std::to_string(*value));
}

void add_flag(CommandLine& line, const json& args, std::string_view key, std::string_view option) {
    if (toolport::flag(args, key)) line.word(std::string(option));
}

void add_string(CommandLine& line, const toolport::Arguments& in, std::string_view key, std::string_view option) {
    if (auto value = in.text(key)) line.option(option, key, std::move(*value));
}

void add_integer(CommandLine& line, const toolport::Arguments& in, std::string_view key, std::string_view option) {
    if (auto value = in.integer(key)) line.word(std::string(option)).word(std::to_string(*value));
}

void add_flag(CommandLine& line, const toolport::Arguments& in, std::string_view key, std::string_view option) {
    if (in.flag(key)) line.word(std::string(option));
}

std::vector<std::string> string_items(const json& args, std::string_view key) {
    std::vector<std::string> items;
    const json* array = member(args, key);
    if (!array || !array->is_array()) return items;
    for (const auto& item : *array) {
        if (item.is_string()) items.push_back(item.get<std::string>());
    }
    return items;
}

bool nested_within(const json& value, std::size_t max_depth) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth > max_depth) return false;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

ToolOutput too_deep(std::string_view key) {
    return ToolOutput::failure(std::string(key) + " nests deeper than " + std::to_string(max_json_depth) + " levels");
}

}  // namespace fleet
