// The operator's Qwen Cloud media models, reached only through the companion's
// `qwencloud` subcommand, which holds the key and polls the tasks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace media {

inline constexpr long qwencloud_image_limit_seconds = 300;
inline constexpr long qwencloud_speech_limit_seconds = 180;
inline constexpr long qwencloud_submit_limit_seconds = 90;
inline constexpr long qwencloud_poll_limit_seconds = 60;
// The ten minutes the companion polls a waited task, plus one.
inline constexpr long qwencloud_wait_limit_seconds = 660;

// The line "qwencloud OPERATION" that a builder goes on with.
fleet::CommandLine qwencloud_line(std::string_view operation);
// The line with "--json" added, as a call without standard input.
fleet::Built qwencloud_call(fleet::CommandLine line, long limit_seconds);

fleet::Built qwencloud_image_call(const toolport::json& args);
fleet::Built qwencloud_video_call(const toolport::json& args);
fleet::Built qwencloud_speech_call(const toolport::json& args);
fleet::Built qwencloud_task_call(const toolport::json& args);

toolport::Tool tool_qwencloud_image();
toolport::Tool tool_qwencloud_video();
toolport::Tool tool_qwencloud_speech();
toolport::Tool tool_qwencloud_task();

}  // namespace media
