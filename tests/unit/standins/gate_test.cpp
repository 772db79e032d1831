// The wendle-trade stand-in's order reading and its rule table, and the
// wendle stand-in's schedule expressions.
#include <gtest/gtest.h>

#include "wendle-trade/gate.hpp"
#include "wendle/commands.hpp"

namespace {

using namespace standin;

// Parses with the order option spec, then reads an Order from the parsed line.
toolport::expected<trade::Order, std::string> order(std::vector<std::string> args) {
    auto parsed = parse(args, trade::order_options());
    EXPECT_TRUE(parsed.has_value());
    return trade::read_order(*parsed);
}

TEST(StandinTrade, OrdersAreRead) {
    // With no --class or --side the order defaults to equity and buy. An empty --why is accepted,
    // "null" as the notional counts as absent, and an iv-rank of 0 is within range.
    auto read =
        order({"--symbol", "SPY", "--why", "", "--qty", "2.5", "--notional", "null", "--iv-rank", "0", "--json"});
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->symbol, "SPY");
    EXPECT_EQ(read->asset_class, "equity");
    EXPECT_EQ(read->side, "buy");
    EXPECT_EQ(read->qty, 2.5);
    EXPECT_FALSE(read->notional.has_value());
    EXPECT_EQ(read->iv_rank, 0.0);

    // Each refusal quotes the offending value. qty and notional must be above 0, and iv-rank must
    // lie from 0 to 1.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{}, "--symbol is required"},
        {{"--symbol", "  "}, "--symbol is required"},
        {{"--symbol", "X", "--class", "bond"}, "--class must be equity, option or crypto, not 'bond'"},
        {{"--symbol", "X", "--side", "hold"}, "--side must be buy or sell, not 'hold'"},
        {{"--symbol", "X", "--qty", "\"10\""}, "--qty must be a number above 0, not '\"10\"'"},
        {{"--symbol", "X", "--notional", "0"}, "--notional must be a number above 0, not '0'"},
        {{"--symbol", "X", "--iv-rank", "1.5"}, "--iv-rank must be a number from 0 to 1, not '1.5'"},
    };
    for (const auto& [args, error] : refused) {
        SCOPED_TRACE(error);
        EXPECT_EQ(order(args).error(), error);
    }
}

TEST(StandinTrade, FirstMatchingRuleJudges) {
    // The rules are tried in order and the first match judges. An order without a notional hits
    // no-notional, and crypto hits no-crypto. A notional of 5000 without --max-loss hits risk-cap,
    // but with one it falls to default. A 100 equity order is small-equity, while an option of the
    // same size goes to default.
    const std::pair<std::vector<std::string>, std::string_view> cases[] = {
        {{"--symbol", "SPY", "--qty", "10"}, "no-notional"},
        {{"--symbol", "BTC", "--class", "crypto", "--notional", "50"}, "no-crypto"},
        {{"--symbol", "SPY", "--notional", "5000"}, "risk-cap"},
        {{"--symbol", "SPY", "--notional", "5000", "--max-loss", "200"}, "default"},
        {{"--symbol", "SPY", "--notional", "100"}, "small-equity"},
        {{"--symbol", "SPY", "--class", "option", "--notional", "100"}, "default"},
    };
    for (const auto& [args, rule] : cases) {
        SCOPED_TRACE(std::string(rule));
        auto read = order(args);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(trade::judge(*read).rule->name, rule);
    }
    // The last rule, the one reached when nothing earlier matches, asks.
    EXPECT_EQ(trade::rules().back().posture, "ask");
}

TEST(StandinCron, ScheduleExpressions) {
    // Accepted: @daily with a time, @hourly, five-field expressions with ranges, steps or day
    // names, and @every with a duration.
    for (const char* every : {"@daily 03:00", "@hourly", "0 9 * * 1-5", "*/15 * * * *", "0 9 * * MON", "@every 2h"}) {
        EXPECT_TRUE(wendle::valid_every(every)) << every;
    }
    // Refused: empty text, a bare word, an unknown @ form, four or six fields, @every with no
    // duration, and a field containing ";".
    for (const char* every : {"", "daily", "@sometimes", "0 9 * *", "0 9 * * 1 2", "@every", "0 9 * * 1;rm"}) {
        EXPECT_FALSE(wendle::valid_every(every)) << every;
    }
}

}  // namespace
