// The tool catalogue, in its fixed order.
#pragma once

#include <vector>

#include <toolport/tool.hpp>

struct CatalogueSwitches {
    bool trader = false;      // WENDLE_TRADE_MCP_ROLE is exactly "trader"
    bool agent_send = false;  // WENDLE_MCP_AGENT_SEND is exactly "on"
};

// Core tools in their fixed order, then the trade tools, then the agent tools.
std::vector<toolport::Tool> build_catalogue(const CatalogueSwitches& switches);

// The modern era's title and hints of every tool the catalogue can hold, one
// row per tool (catalogue_hints.cpp).
std::vector<toolport::ToolHints> catalogue_hints();

// The tools whose calls become tasks for a modern client that declares the
// tasks extension (catalogue_tasks.cpp).
std::vector<toolport::LongTool> catalogue_long_tools();
