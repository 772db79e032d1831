// Argument reading shared by the knowledge tools that run the companion.
#pragma once

#include <string>
#include <string_view>

#include <toolport/toolport.hpp>

namespace knowledge {

// The string member trimmed; a member of another type reads as empty.
inline std::string trimmed_str(const toolport::json& args, std::string_view key) {
    return toolport::trim(toolport::str(args, key).value_or(""));
}

// Every knowledge tool that runs the companion waits this long for it.
inline constexpr long knowledge_limit_seconds = 20;

}  // namespace knowledge
