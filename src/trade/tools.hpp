// The trade tools: reports, account, rules, contract, diary and order checks
// for every role; order requests, reconciling, closing and diary entries for
// the trader role only.
#pragma once

#include <string>
#include <vector>

#include <toolport/toolport.hpp>

namespace trade {

using toolport::json;

// "trader" when WENDLE_TRADE_MCP_ROLE is exactly that, else "research".
std::string role();

// The order options: the string ones (symbol, class, side, structure, why)
// as given, then the numeric ones (qty, notional, max_loss, iv_rank) as the
// compact JSON text of whatever value is present, null included.
std::vector<std::string> order_args(const json& args);

// The order schema; `attribution` adds iv_rank and structure.
json order_schema(bool attribution);

std::vector<std::string> check_args(const json& args);
// `proposer`: "mcp:" and the role.
std::vector<std::string> ask_args(const json& args, const std::string& proposer);
std::vector<std::string> close_args(const json& args);
std::vector<std::string> diary_write_args(const json& args);

// The trade tools in their fixed order; the last four only for a trader.
std::vector<toolport::Tool> tools(bool trader);

}  // namespace trade
