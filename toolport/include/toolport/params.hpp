// A tool's arguments, declared once: one record per argument gives its type,
// description, whether it is required, its range and what reading does
// outside it, its choices and its default. The input schema, the lenient
// reading and the refusal for a missing argument all come from the table.
//
//     const toolport::Params params{
//         toolport::arg::text("prompt").needed(),
//         toolport::arg::integer("n").range(1, 6),
//         toolport::arg::boolean("wait", "default false"),
//     };
//     toolport::schema(params);             // the input schema
//     toolport::Arguments in(params, args);  // in.required_text("prompt"), in.integer("n"), in.flag("wait")
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

namespace toolport {

// The JSON type an argument is declared with; `any` states none.
enum class Type { string, integer, number, boolean, object, array, any };

// What reading makes of an integer outside the declared range.
enum class Outside {
    drop,   // reads as absent (then as the default, if any)
    clamp,  // reads as the nearer end
};

// Which ends of an integer's range the schema states. Reading never refuses
// an integer for its range, it clamps or drops it; so a schema that states
// no end still tells the truth: any integer is taken.
enum class Stated { both, minimum, none };

struct Param {
    std::string name;
    Type type = Type::string;
    std::string description{};
    bool required = false;
    std::vector<std::string> choices{};  // the schema's "enum"
    // Integers: the range (the schema's minimum and maximum) and the rule outside it.
    std::optional<std::int64_t> minimum{};
    std::optional<std::int64_t> maximum{};
    Outside outside = Outside::drop;
    Stated stated = Stated::both;
    // Integers: only non-negative ones are read (up to UINT64_MAX, so that a
    // huge one clamps); a negative one reads as absent.
    bool non_negative = false;
    // Integers: what an absent or unreadable one reads as; not in the schema.
    std::optional<std::int64_t> fallback{};
    // Arrays: the items' type and the bounds on their number.
    std::optional<Type> items{};
    std::optional<std::int64_t> min_items{};
    std::optional<std::int64_t> max_items{};
    // The refusal when a required one is missing; empty: "{name} is required".
    std::string refusal{};

    Param needed(std::string refusal_text = {}) &&;
    Param range(std::int64_t min, std::int64_t max) &&;
    Param at_least(std::int64_t min) &&;
    Param clamped() &&;
    Param stating(Stated ends) &&;
    Param natural() &&;
    Param or_else(std::int64_t value) &&;
    Param one_of(std::vector<std::string> values) &&;
    Param count(std::optional<std::int64_t> min, std::optional<std::int64_t> max = std::nullopt) &&;
};

// The declarations, one per JSON type (arrays name their items' type).
namespace arg {
Param text(std::string name, std::string description = {});
Param integer(std::string name, std::string description = {});
Param number(std::string name, std::string description = {});
Param boolean(std::string name, std::string description = {});
Param object(std::string name, std::string description = {});
Param list(std::string name, Type items, std::string description = {});
Param value(std::string name, std::string description = {});
}  // namespace arg

using Params = std::vector<Param>;

// The object schema of the table: its properties, and the names of the
// required ones in the table's order (left out when there are none).
json schema(const Params& params);

// The lenient reading of a call's arguments (any JSON value) by the table:
// a non-object, a missing member or one of another type reads as absent.
// Reading a name the table does not declare with that type is a fault of
// the tool, and throws std::logic_error.
class Arguments {
public:
    Arguments(const Params& params, const json& args) : params_(params), args_(args) {}
    // Both are referred to, not copied: a temporary of either would dangle.
    Arguments(Params&&, const json&) = delete;
    Arguments(const Params&, json&&) = delete;
    Arguments(Params&&, json&&) = delete;

    // The string as given.
    std::optional<std::string> text(std::string_view name) const;
    // The string as given, when trimming would leave something.
    std::optional<std::string> filled(std::string_view name) const;
    // The string trimmed, when that leaves something.
    std::optional<std::string> trimmed(std::string_view name) const;
    // The string trimmed, or the declared refusal when that leaves nothing.
    expected<std::string, ToolOutput> required_text(std::string_view name) const;
    // The string when it is one of the declared choices, `fallback` when it
    // is absent, or the refusal "unknown {name} '{value}'".
    expected<std::string, ToolOutput> choice(std::string_view name, std::string fallback) const;
    // The integer by the declared range, rule and default.
    std::optional<std::int64_t> integer(std::string_view name) const;
    // A non-negative integer (up to UINT64_MAX) by the declared range, rule and default.
    std::optional<std::uint64_t> natural(std::string_view name) const;
    std::optional<double> number(std::string_view name) const;
    // The JSON boolean; anything else reads as `fallback`.
    bool flag(std::string_view name, bool fallback = false) const;
    // The member when it is an object (or, for arrays, an array).
    const json* object(std::string_view name) const;
    const json* array(std::string_view name) const;
    // The member as sent, whatever its type: for a program that judges the
    // JSON itself.
    const json* value(std::string_view name) const;
    // The string items of an array, in order; others are skipped.
    std::vector<std::string> strings(std::string_view name) const;
    // The refusal declared for a missing required argument.
    ToolOutput missing(std::string_view name) const;

private:
    const Param& declared(std::string_view name) const;
    const Param& declared(std::string_view name, Type type) const;
    const json* member(std::string_view name) const;

    const Params& params_;
    const json& args_;
};

}  // namespace toolport
