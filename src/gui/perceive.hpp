// The perceive tools: check, apps, read, snapshot, screenshot and wait.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <toolport/tool.hpp>

#include "gui/kinemat.hpp"

namespace gui {

// The largest screenshot inlined. A full-screen PNG of a 6K display is
// about 5 to 25 MiB; 32 MiB (some 43 MiB of Base64 in the reply) covers any
// real capture and keeps one call from pulling a huge file into memory.
inline constexpr std::size_t shot_cap = 32 * 1024 * 1024;

// A tool without arguments that runs kinemat with `argv` under the read limit.
toolport::Tool kinemat_tool_simple(std::string name, std::string description, std::vector<std::string> argv);

fleet::Built snapshot_invocation(const json& args);
fleet::Built screenshot_call(const json& args);
fleet::Built wait_invocation(const json& args);

// The file's bytes when it is a regular file of at most `cap` bytes that
// begins with the PNG signature; none otherwise (missing, unreadable, too
// large, or not a PNG).
std::optional<std::string> read_png(const std::string& path, std::size_t cap = shot_cap);

// The screenshot's result: the runner's failure as it is; the text alone for
// path_only, for output that names no PNG file, or one that cannot be read;
// else the text with the file inline as a Base64 PNG image.
ToolOutput screenshot_output(const ToolOutput& result, bool path_only);

toolport::Tool tool_kinemat_check();
toolport::Tool tool_kinemat_apps();
toolport::Tool tool_kinemat_read();
toolport::Tool tool_kinemat_snapshot();
toolport::Tool tool_kinemat_screenshot();
toolport::Tool tool_kinemat_wait();

}  // namespace gui
