// The act tools: click, type, key, press, run, scroll, drag and hover. Each
// is one kinemat run under a long limit, since every act may first wait for
// the operator to answer the Touch ID arm prompt.
#pragma once

#include <toolport/toolport.hpp>

#include "gui/runner.hpp"

namespace gui {

Built click_invocation(const json& args);
Built type_invocation(const json& args);
Built key_invocation(const json& args);
Built press_invocation(const json& args);
Built run_invocation(const json& args);
Built scroll_invocation(const json& args);
Built drag_invocation(const json& args);
Built hover_invocation(const json& args);

toolport::Tool tool_kinemat_click();
toolport::Tool tool_kinemat_type();
toolport::Tool tool_kinemat_key();
toolport::Tool tool_kinemat_press();
toolport::Tool tool_kinemat_run();
toolport::Tool tool_kinemat_scroll();
toolport::Tool tool_kinemat_drag();
toolport::Tool tool_kinemat_hover();

}  // namespace gui
