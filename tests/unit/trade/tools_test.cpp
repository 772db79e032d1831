/*
 * Checks the argument lists the trade tool builders hand to the wendle_trade program, the role
 * read from the environment, the tool catalogue each role gets with its input schemas, and how the
 * program's path is found. Each `listed` overload unwraps a builder's result, so that a refusal
 * fails the test and the comparison still runs. The order and schema tests compare whole vectors
 * or serialised JSON, so an extra, missing or reordered flag fails them. EnvVar sets or unsets a
 * variable for one case's scope.
 */
#include <gtest/gtest.h>

#include "trade/tools.hpp"
#include "trade/wendle_trade.hpp"
#include "unit/fleet/support.hpp"

namespace {

using testing_support::EnvVar;
using toolport::json;
using Args = std::vector<std::string>;

// The argument list of a builder that must not refuse.
Args listed(const trade::Args& built) {
    // The streamed error text is evaluated only when the expectation fails, so `error()` is read
    // only when no value is held.
    EXPECT_TRUE(built.has_value()) << built.error().text;
    // A refused build yields an empty list, so the caller's comparison reports a mismatch instead
    // of reading a missing value.
    return built.value_or(Args{});
}
Args listed(const fleet::Built& built) {
    EXPECT_TRUE(built.has_value()) << built.error().text;
    // The program is compared by address: a fleet build must target the `trade::wendle_trade`
    // record itself.
    if (built) EXPECT_EQ(built->program, &trade::wendle_trade);
    return built ? built->args : Args{};
}

// Flags come out in one fixed order (symbol, class, side, structure, why, qty, notional, max-loss,
// iv-rank), whatever the key order. Underscores become hyphens. Text fields take only strings, as
// given: untrimmed, empty kept, other types dropped. Value fields take any JSON, dumped compactly
// with keys sorted, so the string "10" becomes "\"10\"". A non-object yields no flags.
TEST(OrderArgs, FixedOrderAndJsonNumbers) {
    const std::pair<json, Args> cases[] = {
        {{{"why", "thesis"}, {"qty", 10}, {"symbol", "AAPL"}}, {"--symbol", "AAPL", "--why", "thesis", "--qty", "10"}},
        {{{"iv_rank", 0.25}, {"max_loss", 300}, {"notional", 1500.5}, {"qty", 2.5}, {"why", "w"}, {"structure", "s"},
          {"side", "sell"}, {"class", "option"}, {"symbol", "SPY"}},
         {"--symbol", "SPY", "--class", "option", "--side", "sell", "--structure", "s", "--why", "w", "--qty", "2.5",
          "--notional", "1500.5", "--max-loss", "300", "--iv-rank", "0.25"}},
        {{{"qty", "10"}}, {"--qty", "\"10\""}},
        {{{"qty", nullptr}, {"notional", {{"b", 1}, {"a", 2}}}}, {"--qty", "null", "--notional", R"({"a":2,"b":1})"}},
        {{{"symbol", ""}, {"class", 3}, {"side", nullptr}}, {"--symbol", ""}},
        {{{"symbol", " aapl "}}, {"--symbol", " aapl "}},
        {json::object(), {}},
        {nullptr, {}},
        {json::array({"symbol", "AAPL"}), {}},
    };
    for (const auto& [args, argv] : cases) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(listed(trade::order_args(args)), argv);
    }
}

// Each call wraps the order flags in a command word. check and ask end with --json, and ask adds
// --by with the caller's label. close orders id, pnl, outcome, drops a non-string id and dumps pnl
// as JSON. The diary text is positional, dropped when not a string, and --tag mcp is always
// appended.
TEST(TradeArgs, CommandLists) {
    const json order = {{"symbol", "AAPL"}, {"qty", 10}};
    EXPECT_EQ(listed(trade::check_call(order)), (Args{"check", "--symbol", "AAPL", "--qty", "10", "--json"}));
    EXPECT_EQ(listed(trade::ask_call(order, "mcp:trader")),
              (Args{"ask", "--symbol", "AAPL", "--qty", "10", "--by", "mcp:trader", "--json"}));
    EXPECT_EQ(listed(trade::close_call({{"outcome", "assigned"}, {"pnl", -12.5}, {"id", "ab12"}})),
              (Args{"close", "--id", "ab12", "--pnl", "-12.5", "--outcome", "assigned"}));
    EXPECT_EQ(listed(trade::close_call({{"pnl", "7"}, {"id", 5}})), (Args{"close", "--pnl", "\"7\""}));
    EXPECT_EQ(listed(trade::close_call(json::object())), (Args{"close"}));
    EXPECT_EQ(listed(trade::diary_write_call({{"text", "looked, passed"}})),
              (Args{"diary", "looked, passed", "--tag", "mcp"}));
    EXPECT_EQ(listed(trade::diary_write_call({{"text", 1}})), (Args{"diary", "--tag", "mcp"}));
}

// Only the exact value "trader" selects the trader role; unset, empty, a different case or a
// trailing space all read as "research".
TEST(TradeRole, ExactlyTrader) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "research"}, {"", "research"},         {"research", "research"},
        {"Trader", "research"},     {"trader ", "research"}, {"trader", "trader"},
    };
    for (const auto& [value, role] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        EnvVar env("WENDLE_TRADE_MCP_ROLE", value);
        EXPECT_EQ(trade::role(), role);
    }
}

TEST(TradeTools, RolesAndSchemas) {
    auto names = [](const std::vector<toolport::Tool>& tools) {
        Args list;
        for (const auto& tool : tools) list.push_back(tool.name);
        return list;
    };
    const Args everyone = {"trade_report", "trade_account", "trade_rules", "trade_contract", "trade_diary_read",
                           "trade_check"};
    Args trader = everyone;
    trader.insert(trader.end(), {"trade_ask", "trade_reconcile", "trade_close", "trade_diary_write"});
    // The research role gets the six read tools; the trader role adds four more after them, in a
    // fixed order.
    EXPECT_EQ(names(trade::tools(false)), everyone);
    const auto tools = trade::tools(true);
    EXPECT_EQ(names(tools), trader);

    EXPECT_EQ(toolport::dump(tools[0].input_schema), R"({"properties":{},"type":"object"})");
    const json check = tools[5].input_schema;
    // trade_check takes seven properties and leaves out iv_rank; only symbol is required.
    EXPECT_EQ(check["properties"].size(), 7u);
    EXPECT_FALSE(check["properties"].contains("iv_rank"));
    EXPECT_EQ(check["required"], json::array({"symbol"}));
    EXPECT_EQ(toolport::dump(check["properties"]["symbol"]), R"({"type":"string"})");
    const json ask = tools[6].input_schema;
    EXPECT_EQ(ask["properties"].size(), 9u);
    EXPECT_EQ(toolport::dump(ask["properties"]["structure"]),
              R"({"description":"put_credit_spread | long_call | …","type":"string"})");
    EXPECT_EQ(toolport::dump(tools[8].input_schema),
              R"({"properties":{"id":{"type":"string"},"outcome":{"description":"expired_worthless|closed_early|)"
              R"(assigned|stopped_out","type":"string"},"pnl":{"type":"number"}},"required":["id","pnl"],"type":"object"})");
    EXPECT_EQ(toolport::dump(tools[9].input_schema),
              R"({"properties":{"text":{"type":"string"}},"required":["text"],"type":"object"})");
}

// The variable is used exactly as given, untrimmed and even when empty; only an unset variable
// falls back to the bare name "wendle-trade".
TEST(TradeProgram, VariableAsGiven) {
    {
        EnvVar env("WENDLE_TRADE_BIN", std::nullopt);
        EXPECT_EQ(fleet::locate(trade::wendle_trade), "wendle-trade");
    }
    {
        EnvVar env("WENDLE_TRADE_BIN", "");
        EXPECT_EQ(fleet::locate(trade::wendle_trade), "");
    }
    EnvVar env("WENDLE_TRADE_BIN", " /opt/wt ");
    EXPECT_EQ(fleet::locate(trade::wendle_trade), " /opt/wt ");
}

}  // namespace
