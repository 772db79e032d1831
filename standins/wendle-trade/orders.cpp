// wendle-trade check, ask, reconcile and close.
#include <algorithm>

#include "common/args.hpp"
#include "wendle-trade/commands.hpp"
#include "wendle-trade/gate.hpp"

namespace standin::trade {

namespace {

// What became of a proposal here, by the posture of the rule that judged it.
std::string_view outcome_of(std::string_view posture) {
    if (posture == "deny") return "denied";
    if (posture == "ask") return "unapproved";  // no channel to the operator's phone
    return "unsent";                            // allowed, but no broker to send it to
}

// Every verdict field comes from the rule that judge picked, so check and ask answer the same
// shape. ask then adds id, at, by and outcome.
json judged(const Order& order) {
    const Verdict verdict = judge(order);
    return {{"order", order_json(order)},
            {"rule", verdict.rule->name},
            {"posture", verdict.rule->posture},
            {"ttl_seconds", verdict.rule->ttl_seconds},
            {"reason", verdict.reason}};
}

// The parsed options reach the caller through parsed_out only on success, so --json and --by can
// be read afterwards. On failure parsed_out is left untouched and the error is already a finished
// Reply. Positional arguments are refused.
toolport::expected<Order, Reply> order_from(std::string_view command, Argv args, Parsed& parsed_out) {
    auto parsed = parse_for(command, args, order_options());
    if (!parsed) return toolport::unexpected(parsed.error());
    if (!parsed->positional.empty()) {
        return toolport::unexpected(usage_error(command, "unexpected argument '" + parsed->positional[0] + "'"));
    }
    auto order = read_order(*parsed);
    if (!order) return toolport::unexpected(fail(std::string(command) + ": " + order.error()));
    parsed_out = std::move(*parsed);
    return *order;
}

}  // namespace

// Makes the same judgement as ask, but nothing is stored.
Reply check(const Context&, Argv args) {
    Parsed parsed;
    auto order = order_from("wendle-trade check", args, parsed);
    if (!order) return order.error();
    json answer = judged(*order);
    answer["standin"] = "a dry run against the stand-in's rule table; nothing was journalled or sent";
    return ok_json(answer, parsed.flag("--json"));
}

Reply ask(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle-trade ask";
    Parsed parsed;
    auto order = order_from(command, args, parsed);
    if (!order) return order.error();
    // The journal line is written before the standin note is added, so the note is in the answer
    // but not in trade/journal.jsonl.
    json entry = judged(*order);
    entry["id"] = new_id("ord");
    entry["at"] = stamp(context);
    entry["by"] = parsed.value("--by").value_or("");
    // outcome comes from the posture string judged() stored: deny gives denied, ask gives
    // unapproved, and allow gives unsent.
    entry["outcome"] = outcome_of(entry["posture"].get<std::string>());
    if (auto appended = append_line(journal_file(context), dump(entry)); !appended) {
        return fail(std::string(command) + ": " + appended.error());
    }
    entry["standin"] = no_broker;
    return ok_json(entry, parsed.flag("--json"));
}

// checked is always 0 and updates always empty.
Reply reconcile(const Context&, Argv args) {
    auto parsed = parse_for("wendle-trade reconcile", args, {.flags = {"--json"}});
    if (!parsed) return parsed.error();
    json answer = {{"checked", 0}, {"updates", json::array()}, {"standin", no_broker}};
    return ok_json(answer, parsed->flag("--json"));
}

Reply close(const Context&, Argv args) {
    constexpr std::string_view command = "wendle-trade close";
    auto parsed = parse_for(command, args, {.values = {"--id", "--pnl", "--outcome"}, .flags = {"--json"}});
    if (!parsed) return parsed.error();
    // --id, --pnl and --outcome are checked in that order; --outcome is optional but must be one
    // of the four when given. Even a fully valid call ends in failure.
    const auto id = parsed->value("--id"), pnl = parsed->value("--pnl"), outcome = parsed->value("--outcome");
    if (!id || toolport::trim(*id).empty()) return fail(std::string(command) + ": --id is required");
    if (!pnl || !number(*pnl)) return fail(std::string(command) + ": --pnl must be a number (realized, net)");
    static const std::string_view outcomes[] = {"expired_worthless", "closed_early", "assigned", "stopped_out"};
    if (outcome && std::find(std::begin(outcomes), std::end(outcomes), *outcome) == std::end(outcomes)) {
        return fail(std::string(command) +
                    ": --outcome must be expired_worthless, closed_early, assigned or stopped_out");
    }
    // Nothing is ever sent, so nothing is ever filled or held.
    return fail("no open position matches '" + *id + "' (" + std::string(no_broker) + ", so it holds no positions)");
}

}  // namespace standin::trade
