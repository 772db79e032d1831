// The stand-in's order gate: an order read from the command line, judged by
// a fixed rule table (first match wins). There are no live prices behind it,
// so the notional is the one given; an order sized only by qty is denied.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <toolport/expected.hpp>

#include "common/args.hpp"

namespace standin::trade {

struct Order {
    std::string symbol;
    std::string asset_class = "equity";  // equity, option or crypto
    std::string side = "buy";            // buy or sell
    std::string structure;
    std::string why;
    std::optional<double> qty, notional, max_loss, iv_rank;
};

struct Rule {
    std::string_view name;
    std::string_view when;
    std::string_view posture;  // allow, ask or deny
    int ttl_seconds;           // how long an approval holds
};

struct Verdict {
    const Rule* rule;
    std::string reason;
};

// The options a proposal takes, for the parser.
OptionSpec order_options();
// The order, or what is wrong with it ("--qty must be a positive number, not '\"10\"'").
toolport::expected<Order, std::string> read_order(const Parsed& parsed);
std::span<const Rule> rules();
Verdict judge(const Order& order);
json order_json(const Order& order);

}  // namespace standin::trade
