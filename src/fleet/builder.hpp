// The pieces a tool's pure builder puts its call together with: the options
// its declared arguments become.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/params.hpp>
#include <toolport/tool.hpp>

#include "fleet/process/command_line.hpp"
#include "fleet/process/program.hpp"

namespace fleet {

// Appends the option and the member, read through the tool's declared
// arguments: a string as given (untrimmed, empty included) as the caller's
// text; an integer by its declared range and rule, as decimal text.
void add_string(CommandLine& line, const toolport::Arguments& in, std::string_view key, std::string_view option);
void add_integer(CommandLine& line, const toolport::Arguments& in, std::string_view key, std::string_view option);
// Appends the option when the member is JSON true.
void add_flag(CommandLine& line, const toolport::Arguments& in, std::string_view key, std::string_view option);

// JSON nested deeper than this is neither forwarded nor reshaped: writing it
// out recurses once per level, and a few hundred thousand levels (a 2 MiB
// request or answer holds a million) overflow a thread's stack. Real
// documents nest a handful of levels.
inline constexpr std::size_t max_json_depth = 512;
// True when no array or object in the value lies deeper than `max_depth`
// levels (the value itself is level 1). Walks without recursing.
bool nested_within(const toolport::json& value, std::size_t max_depth = max_json_depth);
// The refusal for a document too deep to forward: "{key} nests deeper than 512 levels".
toolport::ToolOutput too_deep(std::string_view key);

// A tool without arguments that always runs the same call.
toolport::Tool fixed_tool(std::string name, std::string description, Call call);

}  // namespace fleet
