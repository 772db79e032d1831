// JSON text written out within a size cap. A shaper that writes a child's
// answer out again can make it far larger than the child printed: pretty
// printing indents every line by its depth, so a few hundred kilobytes nested
// a few hundred levels deep become hundreds of megabytes. Writing stops as
// soon as the text would pass the cap, so the oversized text is never built.
#pragma once

#include <cstddef>
#include <string>

#include <toolport/tool.hpp>

#include "fleet/process/process.hpp"

namespace fleet {

enum class JsonLayout { compact, pretty };  // pretty: two-space indentation

// The value as JSON text (members in ascending key order, invalid UTF-8
// replaced), or the failure "the answer would exceed the {cap} output cap once
// reformatted" when the text is longer than `cap` bytes. Holds at most `cap`
// bytes of text while writing. Recurses once per level: callers check the
// nesting first (nested_within).
toolport::Result<std::string> dump_capped(const toolport::json& value, JsonLayout layout,
                                          std::size_t cap = output_cap);

// What a shaper returns: the text as a success, or the cap's failure.
toolport::ToolOutput capped_json_output(const toolport::json& value, JsonLayout layout);

}  // namespace fleet
