// vexa_generate: media made on this machine by the companion's vexa gateway;
// the answer, a JSON array of saved paths, comes back as {"files": [...]}.
#pragma once

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace media {

inline constexpr long quick_media_limit_seconds = 180;  // image, speech
inline constexpr long slow_media_limit_seconds = 600;   // video, music

fleet::Built vexa_generate_call(const toolport::json& args);

// A JSON array answer becomes {"files": <array>}; any other answer passes
// through as it came, failures included.
toolport::ToolOutput shape_files(const toolport::ToolOutput& result, const toolport::json& args);

toolport::Tool tool_vexa_generate();

}  // namespace media
