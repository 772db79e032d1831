// The act tools: click, type, key, press, run, scroll, drag and hover. Each
// is one kinemat run under a long limit, since every act may first wait for
// the operator to answer the Touch ID arm prompt.
#pragma once

#include <toolport/tool.hpp>

#include "gui/kinemat.hpp"

namespace gui {

fleet::Built click_invocation(const json& args);
fleet::Built type_invocation(const json& args);
fleet::Built key_invocation(const json& args);
fleet::Built press_invocation(const json& args);
fleet::Built run_invocation(const json& args);
fleet::Built scroll_invocation(const json& args);
fleet::Built drag_invocation(const json& args);
fleet::Built hover_invocation(const json& args);

toolport::Tool tool_kinemat_click();
toolport::Tool tool_kinemat_type();
toolport::Tool tool_kinemat_key();
toolport::Tool tool_kinemat_press();
toolport::Tool tool_kinemat_run();
toolport::Tool tool_kinemat_scroll();
toolport::Tool tool_kinemat_drag();
toolport::Tool tool_kinemat_hover();

}  // namespace gui
