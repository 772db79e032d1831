// The Lumafin video suite (studio, editor, Gallery, saved storyboard projects),
// reached only through the companion's `lumafin` subcommand. Documents go to
// it as compact JSON on standard input, never on the command line.
#pragma once

#include <string>

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace media {

inline constexpr long lumafin_status_limit_seconds = 15;
inline constexpr long lumafin_listing_limit_seconds = 60;  // gallery, project list and open
inline constexpr long lumafin_import_limit_seconds = 120;
inline constexpr long lumafin_save_limit_seconds = 120;
inline constexpr long lumafin_edit_limit_seconds = 300;
inline constexpr long lumafin_render_limit_seconds = 900;  // render and compose

// The shortest decimal that reads back as the same double, never with an
// exponent: 2 is "2", 0.25 "0.25", 1e21 "1000000000000000000000".
std::string speed_text(double speed);

fleet::Built lumafin_status_call(const toolport::json& args);
fleet::Built lumafin_gallery_call(const toolport::json& args);
fleet::Built lumafin_import_call(const toolport::json& args);
fleet::Built lumafin_edit_call(const toolport::json& args);
fleet::Built lumafin_compose_call(const toolport::json& args);
fleet::Built lumafin_render_call(const toolport::json& args);
fleet::Built lumafin_project_list_call(const toolport::json& args);
fleet::Built lumafin_project_open_call(const toolport::json& args);
fleet::Built lumafin_project_save_call(const toolport::json& args);

toolport::Tool tool_lumafin_status();
toolport::Tool tool_lumafin_gallery();
toolport::Tool tool_lumafin_import();
toolport::Tool tool_lumafin_edit();
toolport::Tool tool_lumafin_compose();
toolport::Tool tool_lumafin_render();
toolport::Tool tool_lumafin_project_list();
toolport::Tool tool_lumafin_project_open();
toolport::Tool tool_lumafin_project_save();

}  // namespace media
