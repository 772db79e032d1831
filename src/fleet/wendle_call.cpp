/*
 * Helpers that tool builders use to read JSON arguments into a companion command line, and the
 * handler that runs one built call. A builder reads members with member, non_blank, int_in_range
 * and string_items, appends them with add_string and add_integer, and call_of finishes the line
 * into a WendleCall or the refusal the line holds. wendle_handler calls the builder for each
 * request and either answers its refusal or runs the call through run_call and passes the result
 * to the shaper.
 */
#include "fleet/wendle_call.hpp"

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
    // Whitespace alone reads as absent, but a kept value is returned untrimmed.
    if (!value || toolport::trim(*value).empty()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> int_in_range(const json& args, std::string_view key, std::int64_t min, std::int64_t max) {
    auto value = toolport::int64(args, key);
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

Built call_of(CommandLine line, std::optional<std::string> input, long limit_seconds) {
    auto args = std::move(line).finish();
    if (!args) return std::unexpected(std::move(args.error()));
    return WendleCall{std::move(*args), std::move(input), limit_seconds};
}

void add_string(CommandLine& line, const json& args, std::string_view key, std::string_view option) {
    if (auto value = toolport::str(args, key)) line.option(option, key, std::move(*value));
}

void add_integer(CommandLine& line, const json& args, std::string_view key, std::string_view option,
                 std::int64_t min, std::int64_t max) {
    // A missing, non-integer or out-of-range value adds nothing, neither the option nor a number.
    if (auto value = int_in_range(args, key, min, max)) line.word(std::string(option)).word(std::to_string(*value));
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
    // An explicit stack of (node, depth) pairs stands in for recursion, so checking a deep
    // document cannot exhaust the thread's stack.
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        // Scalars are skipped before the depth test, so only arrays and objects count: [[1]] with
        // a maximum of 2 passes, since the 1 at level 3 is no container.
        if (!node->is_structured()) continue;
        if (depth > max_depth) return false;
        for (const auto& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return true;
}

ToolOutput too_deep(std::string_view key) {
    return ToolOutput::failure(std::string(key) + " nests deeper than " + std::to_string(max_json_depth) + " levels");
}

ToolOutput unchanged(const RunResult& result, const json& /*args*/) { return result.output(); }

boost::asio::awaitable<RunResult> run_call(WendleCall call) {
    auto result = co_await run_wendle_io(std::move(call.args), std::move(call.input), call.limit_seconds);
    co_return result;
}

namespace {

// Takes the call already built, so the frame holds no reference to the builder.
boost::asio::awaitable<ToolOutput> answer(Built call, Shaper shape, json args) {
    if (!call) co_return call.error();
    auto result = co_await run_call(std::move(*call));
    ToolOutput output = shape(result, args);
    co_return output;
}

}  // namespace

toolport::Handler wendle_handler(Builder build, Shaper shape) {
    // The builder is moved into the handler and the shaper copied; each request is built first and
    // the outcome handed to answer by value.
    return [build = std::move(build), shape](json args) {
        auto call = build(args);
        return answer(std::move(call), shape, std::move(args));
    };
}

}  // namespace fleet
