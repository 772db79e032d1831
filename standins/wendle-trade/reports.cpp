// wendle-trade report, account, rules and contract.
#include <map>

#include "common/args.hpp"
#include "wendle-trade/commands.hpp"
#include "wendle-trade/gate.hpp"

namespace standin::trade {

namespace {

// Closed-trade count that verdict() quotes as the bar for a verdict; because closed_trades is
// written as 0 everywhere in this file, every verdict here reads "no verdict: 0 closed trades,
// fewer than 30".
constexpr std::size_t verdict_floor = 30;

// Shared argument check for the four commands below: only the --json flag is accepted, any
// positional word is a usage error, and a parse_for failure is passed on unchanged as the Reply;
// on success the value says whether --json was given.
toolport::expected<bool, Reply> json_only(std::string_view command, Argv args) {
    auto parsed = parse_for(command, args, {.flags = {"--json"}});
    if (!parsed) return toolport::unexpected(parsed.error());
    if (!parsed->positional.empty()) return toolport::unexpected(usage_error(command, "takes no arguments but --json"));
    return parsed->flag("--json");
}

// For example, verdict(0) gives "no verdict: 0 closed trades, fewer than 30".
std::string verdict(std::size_t closed) {
    return "no verdict: " + std::to_string(closed) + " closed trades, fewer than " + std::to_string(verdict_floor);
}

}  // namespace

// Reads the journal one JSON line at a time and tallies each object by its "outcome" and its "by"
// keys; entries that are not objects are skipped, and a missing key is counted under the empty
// string.
Reply report(const Context& context, Argv args) {
    auto as_json = json_only("wendle-trade report", args);
    if (!as_json) return as_json.error();
    // std::map keeps keys sorted, so by_proposer comes out in proposer-name order and "proposals"
    // serialises as an object keyed by outcome name, e.g. two denied entries and one unsent give
    // {"denied":2,"unsent":1}.
    std::map<std::string, std::size_t> outcomes, proposers;
    for (const json& entry : read_json_lines(journal_file(context))) {
        if (!entry.is_object()) continue;
        ++outcomes[entry.value("outcome", "")];
        ++proposers[entry.value("by", "")];
    }
    json by_proposer = json::array();
    for (const auto& [proposer, count] : proposers) {
        by_proposer.push_back(
            {{"proposer", proposer}, {"proposals", count}, {"closed_trades", 0}, {"verdict", verdict(0)}});
    }
    // Only by_proposer and proposals come from the journal; the overall figures, the empty arrays
    // and awaiting_reconciliation are fixed values.
    json answer = {{"overall", {{"closed_trades", 0}, {"net_pnl", 0}, {"verdict", verdict(0)}}},
                   {"by_iv_rank", json::array()},
                   {"by_structure", json::array()},
                   {"by_proposer", by_proposer},
                   {"proposals", outcomes},
                   {"open_positions", json::array()},
                   {"awaiting_reconciliation", 0},
                   {"standin", no_broker}};
    return ok_json(answer, *as_json);
}

// Reads no file: the answer is the same on every call, with null equity, buying power and options
// level.
Reply account(const Context&, Argv args) {
    auto as_json = json_only("wendle-trade account", args);
    if (!as_json) return as_json.error();
    json answer = {{"mode", "paper"},         {"status", "no broker connected"}, {"equity", nullptr},
                   {"buying_power", nullptr}, {"options_level", nullptr},        {"positions", json::array()},
                   {"standin", no_broker}};
    return ok_json(answer, *as_json);
}

// Lists rules() in the order it returns them, numbering them from 1.
Reply rules_table(const Context&, Argv args) {
    auto as_json = json_only("wendle-trade rules", args);
    if (!as_json) return as_json.error();
    json listed = json::array();
    int order = 1;
    for (const Rule& rule : rules()) {
        listed.push_back({{"order", order++},
                          {"name", rule.name},
                          {"when", rule.when},
                          {"posture", rule.posture},
                          {"ttl_seconds", rule.ttl_seconds}});
    }
    return ok_json(json{{"rules", listed}, {"standin", no_broker}}, *as_json);
}

// The array keeps the three outcomes in this order, each paired with what it obliges the caller to
// do next.
Reply contract(const Context&, Argv args) {
    auto as_json = json_only("wendle-trade contract", args);
    if (!as_json) return as_json.error();
    const std::pair<const char*, const char*> outcomes[] = {
        {"denied",
         "A rule denied the order and nothing was sent. Do not re-propose it unchanged; change its size "
         "or structure, or drop it, and say why in the diary."},
        {"unapproved",
         "The rule asks the operator, and this stand-in has no channel to the operator's phone: "
         "nothing was sent. Record the proposal in the diary; do not retry."},
        {"unsent",
         "The rule allows the order, but this stand-in has no broker: nothing was sent. Do not expect "
         "a fill; record it in the diary."},
    };
    json listed = json::array();
    for (const auto& [outcome, obliges] : outcomes) listed.push_back({{"outcome", outcome}, {"obliges", obliges}});
    return ok_json(json{{"outcomes", listed}, {"standin", no_broker}}, *as_json);
}

}  // namespace standin::trade
