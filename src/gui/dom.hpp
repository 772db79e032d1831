// kinemat_dom: a real browser's live page model through kinemat's "dom".
#pragma once

#include <toolport/tool.hpp>

#include "gui/kinemat.hpp"

namespace gui {

fleet::Built dom_invocation(const json& args);

toolport::Tool tool_kinemat_dom();

}  // namespace gui
