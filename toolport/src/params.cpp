/*
 * Describes a tool's parameters and reads its call arguments against them. A Param is made by one
 * of the arg factories and refined by chained setters that each move it back out; schema turns a
 * parameter list into a JSON object schema for clients. Arguments looks every read up in that same
 * list and throws std::logic_error when a name is read under a type it was not declared with,
 * which marks a fault in tool code rather than in the caller's input. Integer reads apply the
 * declared bounds by clamping or dropping, then fall back to the declared default.
 */
#include <toolport/params.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace toolport {

// Each setter works only on an rvalue and moves the whole Param out, so a declaration chains as
// arg::integer(...).range(1, 50).clamped(); the refusal text is what missing() reports, and an
// empty one gives "<name> is required".
Param Param::needed(std::string refusal_text) && {
    required = true;
    refusal = std::move(refusal_text);
    return std::move(*this);
}

Param Param::range(std::int64_t min, std::int64_t max) && {
    minimum = min;
    maximum = max;
    return std::move(*this);
}

// Leaves maximum as it was, so a later read bounds only from below unless range was also applied.
Param Param::at_least(std::int64_t min) && {
    minimum = min;
    return std::move(*this);
}

// Values outside the bounds then move to the nearer end; under Outside::drop they read as absent
// instead.
Param Param::clamped() && {
    outside = Outside::clamp;
    return std::move(*this);
}

// Affects only which bounds the schema advertises: Stated::none shows neither, Stated::both shows
// both and any other value shows only the minimum, while reads enforce both bounds regardless.
Param Param::stating(Stated ends) && {
    stated = ends;
    return std::move(*this);
}

// Selects natural() as this parameter's reader: integer() then throws, and natural() throws on a
// parameter without this flag.
Param Param::natural() && {
    non_negative = true;
    return std::move(*this);
}

Param Param::or_else(std::int64_t value) && {
    fallback = value;
    return std::move(*this);
}

Param Param::one_of(std::vector<std::string> values) && {
    choices = std::move(values);
    return std::move(*this);
}

// Item counts appear only in the schema as minItems and maxItems; array() and strings() do not
// check them.
Param Param::count(std::optional<std::int64_t> min, std::optional<std::int64_t> max) && {
    min_items = min;
    max_items = max;
    return std::move(*this);
}

namespace arg {

// Designated initializers leave every other field at its default; list is the only factory that
// sets items.
Param text(std::string name, std::string description) {
    return {.name = std::move(name), .type = Type::string, .description = std::move(description)};
}
Param integer(std::string name, std::string description) {
    return {.name = std::move(name), .type = Type::integer, .description = std::move(description)};
}
Param number(std::string name, std::string description) {
    return {.name = std::move(name), .type = Type::number, .description = std::move(description)};
}
Param boolean(std::string name, std::string description) {
    return {.name = std::move(name), .type = Type::boolean, .description = std::move(description)};
}
Param object(std::string name, std::string description) {
    return {.name = std::move(name), .type = Type::object, .description = std::move(description)};
}
Param list(std::string name, Type items, std::string description) {
    return {.name = std::move(name), .type = Type::array, .description = std::move(description), .items = items};
}
Param value(std::string name, std::string description) {
    return {.name = std::move(name), .type = Type::any, .description = std::move(description)};
}

}  // namespace arg

namespace {

// Type::any maps to "any", though property omits the type member for such parameters.
const char* type_name(Type type) {
    switch (type) {
        case Type::string: return "string";
        case Type::integer: return "integer";
        case Type::number: return "number";
        case Type::boolean: return "boolean";
        case Type::object: return "object";
        case Type::array: return "array";
        case Type::any: break;
    }
    return "any";
}

// For range(1, 50) with Stated::both the property gets minimum 1 and maximum 50; with a statement
// other than none or both it gets only minimum 1.
json property(const Param& param) {
    json property = json::object();
    if (param.type != Type::any) property["type"] = type_name(param.type);
    if (!param.description.empty()) property["description"] = param.description;
    if (!param.choices.empty()) property["enum"] = param.choices;
    if (param.minimum && param.stated != Stated::none) property["minimum"] = *param.minimum;
    if (param.maximum && param.stated == Stated::both) property["maximum"] = *param.maximum;
    if (param.items) property["items"] = {{"type", type_name(*param.items)}};
    if (param.min_items) property["minItems"] = *param.min_items;
    if (param.max_items) property["maxItems"] = *param.max_items;
    return property;
}

// The value inside [min, max], or, outside it, the nearer end or none by the rule.
template <class T>
std::optional<T> within(T value, T min, T max, Outside outside) {
    // With bounds [1, 50], 70 becomes 50 when clamped and nothing when dropped, while 50 itself is
    // kept either way.
    if (value >= min && value <= max) return value;
    if (outside == Outside::drop) return std::nullopt;
    return std::clamp(value, min, max);
}

}  // namespace

json schema(const Params& params) {
    json properties = json::object();
    json required = json::array();
    for (const auto& param : params) {
        properties[param.name] = property(param);
        if (param.required) required.push_back(param.name);
    }
    json schema = {{"properties", std::move(properties)}, {"type", "object"}};
    // A schema with no required parameter carries no required member rather than an empty array.
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

// The first parameter with this name matches whatever its type; used by value(), which accepts any
// declared type.
const Param& Arguments::declared(std::string_view name) const {
    for (const auto& param : params_) {
        if (param.name == name) return param;
    }
    throw std::logic_error("argument " + std::string(name) + " is not declared");
}

const Param& Arguments::declared(std::string_view name, Type type) const {
    for (const auto& param : params_) {
        if (param.name == name && param.type == type) return param;
    }
    throw std::logic_error("argument " + std::string(name) + " is not declared as " + type_name(type));
}

std::optional<std::string> Arguments::text(std::string_view name) const {
    declared(name, Type::string);
    return str(args_, name);
}

// The value keeps its spaces: "  a " reads as "  a " here but as "a" from trimmed(); text that is
// only blanks is none in both.
std::optional<std::string> Arguments::filled(std::string_view name) const {
    auto value = text(name);
    if (!value || trim(*value).empty()) return std::nullopt;
    return value;
}

std::optional<std::string> Arguments::trimmed(std::string_view name) const {
    auto value = text(name);
    if (!value) return std::nullopt;
    auto trimmed = trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Blank text counts as missing, and missing() throws unless the parameter was declared required.
expected<std::string, ToolOutput> Arguments::required_text(std::string_view name) const {
    if (auto value = trimmed(name)) return std::move(*value);
    return unexpected(missing(name));
}

// An absent value returns the fallback unchecked against the choices, while a present value not
// listed fails with its name and value.
expected<std::string, ToolOutput> Arguments::choice(std::string_view name, std::string fallback) const {
    const Param& param = declared(name, Type::string);
    auto value = str(args_, name);
    if (!value) return fallback;
    if (std::ranges::find(param.choices, *value) == param.choices.end()) {
        return unexpected(ToolOutput::failure("unknown " + param.name + " '" + *value + "'"));
    }
    return std::move(*value);
}

std::optional<std::int64_t> Arguments::integer(std::string_view name) const {
    const Param& param = declared(name, Type::integer);
    if (param.non_negative) throw std::logic_error("argument " + param.name + " is read as natural");
    std::optional<std::int64_t> value = int64(args_, name);
    if (value) {
        // Unset bounds widen to the full int64 range, so only declared ends constrain; a value
        // dropped as out of range is replaced by the fallback below.
        constexpr auto widest = std::numeric_limits<std::int64_t>::max();
        value = within(*value, param.minimum.value_or(-widest - 1), param.maximum.value_or(widest), param.outside);
    }
    return value ? value : param.fallback;
}

std::optional<std::uint64_t> Arguments::natural(std::string_view name) const {
    const Param& param = declared(name, Type::integer);
    if (!param.non_negative) throw std::logic_error("argument " + param.name + " is read as integer");
    std::optional<std::uint64_t> value = uint64(args_, name);
    if (value) {
        // Negative bounds are raised to 0 before the conversion, so a minimum of -5 acts as 0; an
        // unset maximum becomes the largest uint64.
        const auto min = static_cast<std::uint64_t>(std::max<std::int64_t>(param.minimum.value_or(0), 0));
        const auto max = param.maximum ? static_cast<std::uint64_t>(std::max<std::int64_t>(*param.maximum, 0))
                                       : std::numeric_limits<std::uint64_t>::max();
        value = within(*value, min, max, param.outside);
    }
    if (value || !param.fallback) return value;
    return static_cast<std::uint64_t>(*param.fallback);
}

std::optional<double> Arguments::number(std::string_view name) const {
    declared(name, Type::number);
    return toolport::number(args_, name);
}

bool Arguments::flag(std::string_view name, bool fallback) const {
    declared(name, Type::boolean);
    const json* value = member(name);
    // A value that is not a JSON boolean, such as the string "true", yields the fallback.
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

const json* Arguments::member(std::string_view name) const { return toolport::member(args_, name); }

const json* Arguments::object(std::string_view name) const {
    declared(name, Type::object);
    const json* value = member(name);
    return value && value->is_object() ? value : nullptr;
}

const json* Arguments::array(std::string_view name) const {
    declared(name, Type::array);
    const json* value = member(name);
    return value && value->is_array() ? value : nullptr;
}

const json* Arguments::value(std::string_view name) const {
    declared(name);
    return member(name);
}

std::vector<std::string> Arguments::strings(std::string_view name) const {
    std::vector<std::string> items;
    if (const json* values = array(name)) {
        for (const auto& item : *values) {
            if (item.is_string()) items.push_back(item.get<std::string>());
        }
    }
    return items;
}

// The refusal comes from the first parameter of this name that is marked required; a name that is
// undeclared or optional throws.
ToolOutput Arguments::missing(std::string_view name) const {
    for (const auto& param : params_) {
        if (param.name == name && param.required) {
            return ToolOutput::failure(param.refusal.empty() ? param.name + " is required" : param.refusal);
        }
    }
    throw std::logic_error("argument " + std::string(name) + " is not declared as required");
}

}  // namespace toolport
