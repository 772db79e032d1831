// The trade tools: reports, account, rules, contract, diary and order checks
// for every role; order requests, reconciling, closing and diary entries for
// the trader role only.
#pragma once

#include <string>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/process/program.hpp"

namespace trade {

using toolport::json;

// "trader" when WENDLE_TRADE_MCP_ROLE is exactly that, else "research".
std::string role();

// An argument list, or the refusal of a text of the caller's that
// wendle-trade would misread. The builders below yield the whole call.
using Args = toolport::expected<std::vector<std::string>, toolport::ToolOutput>;

// The order options: the string ones (symbol, class, side, structure, why)
// as given, then the numeric ones (qty, notional, max_loss, iv_rank) as the
// compact JSON text of whatever value is present, null included.
Args order_args(const json& args);

// The order schema; `attribution` adds iv_rank and structure.
json order_schema(bool attribution);

fleet::Built check_call(const json& args);
// `proposer`: "mcp:" and the role.
fleet::Built ask_call(const json& args, const std::string& proposer);
fleet::Built close_call(const json& args);
// "diary", the text on its own (refused when it begins with "-"), "--tag", "mcp".
fleet::Built diary_write_call(const json& args);

// The trade tools in their fixed order; the last four only for a trader.
std::vector<toolport::Tool> tools(bool trader);

}  // namespace trade
