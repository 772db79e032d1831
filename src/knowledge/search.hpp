// knowledge_search: ranked fuzzy search over project briefs, progress logs,
// plans, research and brainstorms, done by the companion's `search`; this side
// builds its command line and trims the bulky entry texts out of the answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace knowledge {

// The query split into words and "quoted phrases". Unicode white space
// outside quotes separates; a quote opened mid-word takes the word's start
// into the phrase; an unclosed quote runs to the end. Blank terms are dropped.
std::vector<std::string> search_terms(std::string_view query);

fleet::Built knowledge_search_call(const toolport::json& args);

// Unless `full` is set, a JSON answer comes back pretty-printed with the
// `text` of every hit removed; an answer that is not JSON passes through.
toolport::ToolOutput shape_search(const toolport::ToolOutput& result, const toolport::json& args);

toolport::Tool tool_knowledge_search();

}  // namespace knowledge
