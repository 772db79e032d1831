// Pieces of the JSON schemas the tool families declare their arguments with.
#pragma once

#include <toolport/toolport.hpp>

namespace fleet {

// An object schema over `properties`, with the names of the required ones
// when given.
inline toolport::json object_schema(toolport::json properties, toolport::json required = nullptr) {
    toolport::json schema = {{"properties", std::move(properties)}, {"type", "object"}};
    if (!required.is_null()) schema["required"] = std::move(required);
    return schema;
}

// A property of the JSON type, with its description when given.
inline toolport::json property(const char* type) { return {{"type", type}}; }
inline toolport::json property(const char* type, const char* description) {
    return {{"description", description}, {"type", type}};
}

}  // namespace fleet
