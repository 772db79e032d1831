/*
 * Turns parsed command-line options into an Order, checking each option, and judges the order
 * against a fixed five-row rule table where the first matching rule wins. read_order must succeed
 * before judge is called. judge relies on the class being one of the three known ones, and on each
 * size being positive or absent. The Verdict points into the static table, so its rule pointer
 * stays valid for the whole run. order_json gives the order back with absent sizes as null.
 */
#include "wendle-trade/gate.hpp"

#include <algorithm>

#include <toolport/tool.hpp>

namespace standin::trade {

namespace {

// judge denies a risk above 1000 and allows an equity notional of 100 or less.
constexpr double risk_cap = 1000, small_order = 100;

// judge returns rows by index, so reordering them changes which rule each verdict names. Only the
// ask row carries a nonzero ttl.
constexpr Rule table[] = {
    {"no-notional", "no notional given (the stand-in has no live price to derive it from qty)", "deny", 0},
    {"no-crypto", "class is crypto", "deny", 0},
    {"risk-cap", "max loss (default: the notional) above 1000", "deny", 0},
    {"small-equity", "equity with a notional of 100 or less", "allow", 0},
    {"default", "any other order", "ask", 900},
};

// A number option: absent or "null" is none; anything else must be a JSON
// number, above 0 for a size, from 0 to 1 for a rank.
enum class Range { size, rank };

// Examples: '--qty 0' fails as a size, '--iv-rank 0' passes as a rank, and '--notional null'
// leaves the size unset.
toolport::expected<std::optional<double>, std::string> number_option(const Parsed& parsed, std::string_view option,
                                                                Range range) {
    auto text = parsed.value(option);
    if (!text || *text == "null") return std::nullopt;
    auto value = number(*text);
    const bool fits = value && (range == Range::size ? *value > 0 : *value >= 0 && *value <= 1);
    if (!fits) {
        return toolport::unexpected(std::string(option) + " must be a number " +
                               (range == Range::size ? "above 0" : "from 0 to 1") + ", not '" + *text + "'");
    }
    return value;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

OptionSpec order_options() {
    return {.values = {"--symbol", "--class", "--side", "--structure", "--why", "--qty", "--notional", "--max-loss",
                       "--iv-rank", "--by"},
            .flags = {"--json"}};
}

toolport::expected<Order, std::string> read_order(const Parsed& parsed) {
    Order order;
    order.symbol = toolport::trim(parsed.value("--symbol").value_or(""));
    if (order.symbol.empty()) return toolport::unexpected("--symbol is required");
    order.asset_class = parsed.value("--class").value_or("equity");
    if (!one_of(order.asset_class, {"equity", "option", "crypto"})) {
        return toolport::unexpected("--class must be equity, option or crypto, not '" + order.asset_class + "'");
    }
    order.side = parsed.value("--side").value_or("buy");
    if (!one_of(order.side, {"buy", "sell"}))
        return toolport::unexpected("--side must be buy or sell, not '" + order.side + "'");
    order.structure = parsed.value("--structure").value_or("");
    order.why = parsed.value("--why").value_or("");
    // Each size option is parsed into its field through a pointer. The first bad one stops reading
    // with its error.
    const std::pair<const char*, std::optional<double>*> sizes[] = {
        {"--qty", &order.qty}, {"--notional", &order.notional}, {"--max-loss", &order.max_loss}};
    for (const auto& [option, field] : sizes) {
        auto value = number_option(parsed, option, Range::size);
        if (!value) return toolport::unexpected(value.error());
        *field = *value;
    }
    auto rank = number_option(parsed, "--iv-rank", Range::rank);
    if (!rank) return toolport::unexpected(rank.error());
    order.iv_rank = *rank;
    return order;
}

std::span<const Rule> rules() { return table; }

Verdict judge(const Order& order) {
    // The checks run in table order, so a crypto order with no notional is named no-notional.
    // Worked examples: an equity notional of 50 with no max loss gives a risk of 50, which is
    // under the cap, so small-equity allows it. An option notional of 500 falls to the default
    // ask. A notional of 200 with a max loss of 1500 is denied by risk-cap before the equity check
    // is reached.
    if (!order.notional) return {&table[0], "no notional: give one; qty alone cannot be priced here"};
    if (order.asset_class == "crypto") return {&table[1], "crypto orders are denied"};
    // A given max loss replaces the notional as the risk, even when it is smaller.
    const double risk = order.max_loss.value_or(*order.notional);
    if (risk > risk_cap) return {&table[2], "max loss " + json(risk).dump() + " is above the cap of 1000"};
    if (order.asset_class == "equity" && *order.notional <= small_order) {
        return {&table[3], "a small equity order passes without asking"};
    }
    return {&table[4], "the rule asks the operator to approve"};
}

json order_json(const Order& order) {
    const auto optional = [](const std::optional<double>& value) { return value ? json(*value) : json(nullptr); };
    return {{"symbol", order.symbol},
            {"class", order.asset_class},
            {"side", order.side},
            {"structure", order.structure},
            {"why", order.why},
            {"qty", optional(order.qty)},
            {"notional", optional(order.notional)},
            {"max_loss", optional(order.max_loss)},
            {"iv_rank", optional(order.iv_rank)}};
}

}  // namespace standin::trade
