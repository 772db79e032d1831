/*
 * Defines the trade tools a client is offered and how each one turns its JSON arguments into a
 * command line for the trading program. Each parameter list serves twice: as the schema the client
 * sees and as the reader that Arguments uses to pull values, and add_order fills the order options
 * for both check and ask. Each builder returns a fleet::Built from a finished CommandLine, and
 * tools() wraps the builders as handlers. The role read from the environment decides which tools
 * are listed.
 */
#include "trade/tools.hpp"

#include <cstdlib>
#include <string_view>

#include "fleet/builder.hpp"
#include "trade/wendle_trade.hpp"

namespace trade {

using toolport::ToolOutput;

std::string role() {
    const char* value = std::getenv("WENDLE_TRADE_MCP_ROLE");
    // Any other value, an empty one or an unset variable gives "research"; the comparison is exact
    // and case-sensitive.
    return value && std::string_view(value) == "trader" ? "trader" : "research";
}

namespace {

namespace arg = toolport::arg;

// wendle-trade judges every order and refuses what it cannot read: the
// required ones are not refused here, and the numbers go on as sent.
toolport::Params order_params(bool attribution) {
    // Only symbol is marked needed; no default is filled in here for class, side or the numbers,
    // so the defaults in the descriptions are only text for the client.
    toolport::Params params{
        arg::text("symbol").needed(),
        arg::text("class", "equity|option|crypto (default equity)"),
        arg::text("side", "buy|sell (default buy)"),
        arg::number("qty",
                    "shares/contracts. The notional is DERIVED from this at a live price, so the gate judges the size "
                    "the wire will send."),
        arg::number("notional", "used only when qty is absent"),
        arg::number("max_loss", "defined risk; defaults to the notional"),
        arg::text("why", "the thesis, carried into the approval question the operator reads"),
    };
    // Only the ask schema shows these two; trade_check's schema leaves them out, though add_order
    // still passes them on when they are sent.
    if (attribution) {
        params.push_back(arg::number("iv_rank", "0..1 at entry — THE regime variable attribution buckets by"));
        params.push_back(arg::text("structure", "put_credit_spread | long_call | …"));
    }
    return params;
}

const toolport::Params close_params{
    arg::text("id").needed(),
    arg::text("outcome", "expired_worthless|closed_early|assigned|stopped_out"),
    arg::number("pnl").needed(),
};

const toolport::Params diary_params{arg::text("text").needed()};

// Appends the option and the member's compact JSON text when the member is
// present at all.
void add_json(fleet::CommandLine& line, const toolport::Arguments& in, const char* key, const char* option) {
    // A member holding null still counts as present and goes on as the word null; an absent member
    // adds neither the option nor a value. For example, qty 2.5 adds --qty 2.5.
    if (const json* value = in.value(key)) line.word(option).word(toolport::dump(*value));
}

// Every order reads structure and iv_rank, also trade_check's, whose schema
// leaves them out.
void add_order(fleet::CommandLine& line, const json& args) {
    // Built once, on first use, with the attribution options, so Arguments can read structure and
    // iv_rank whichever schema the caller saw.
    static const toolport::Params every_option = order_params(true);
    const toolport::Arguments in(every_option, args);
    // The strings come first, then the numbers as JSON text; this fixed order is the order of the
    // words on the line.
    fleet::add_string(line, in, "symbol", "--symbol");
    fleet::add_string(line, in, "class", "--class");
    fleet::add_string(line, in, "side", "--side");
    fleet::add_string(line, in, "structure", "--structure");
    fleet::add_string(line, in, "why", "--why");
    add_json(line, in, "qty", "--qty");
    add_json(line, in, "notional", "--notional");
    add_json(line, in, "max_loss", "--max-loss");
    add_json(line, in, "iv_rank", "--iv-rank");
}

}  // namespace

Args order_args(const json& args) {
    fleet::CommandLine line(wendle_trade);
    add_order(line, args);
    return std::move(line).finish();
}

// false gives the schema trade_check shows, true the one trade_ask shows.
json order_schema(bool attribution) { return toolport::schema(order_params(attribution)); }

fleet::Built check_call(const json& args) {
    fleet::CommandLine line(wendle_trade, {"check"});
    add_order(line, args);
    line.word("--json");
    return fleet::call_of(std::move(line), std::nullopt, 0);
}

fleet::Built ask_call(const json& args, const std::string& proposer) {
    fleet::CommandLine line(wendle_trade, {"ask"});
    add_order(line, args);
    // The proposer goes on as given; tools() passes "mcp:" and the role read at the moment of the
    // call.
    line.words({"--by", proposer, "--json"});
    return fleet::call_of(std::move(line), std::nullopt, 0);
}

fleet::Built close_call(const json& args) {
    const toolport::Arguments in(close_params, args);
    fleet::CommandLine line(wendle_trade, {"close"});
    fleet::add_string(line, in, "id", "--id");
    add_json(line, in, "pnl", "--pnl");
    fleet::add_string(line, in, "outcome", "--outcome");
    return fleet::call_of(std::move(line), std::nullopt, 0);
}

fleet::Built diary_write_call(const json& args) {
    fleet::CommandLine line(wendle_trade, {"diary"});
    // An absent text adds nothing, so the line is then only diary --tag mcp.
    if (auto text = toolport::Arguments(diary_params, args).text("text")) line.text("text", std::move(*text));
    line.words({"--tag", "mcp"});
    return fleet::call_of(std::move(line), std::nullopt, 0);
}

namespace {

toolport::Tool trade_tool(const char* name, const char* description, json schema, fleet::Builder build) {
    return toolport::Tool(name, description, std::move(schema), fleet::program_handler(std::move(build)));
}

// A tool without arguments that always runs the same command.
toolport::Tool fixed_tool(const char* name, const char* description, std::vector<std::string> argv) {
    return fleet::fixed_tool(name, description, {.program = &wendle_trade, .args = std::move(argv)});
}

}  // namespace

// Order matters: the first six tools are listed for every role, and a research caller stops at the
// early return before the four trader-only ones.
std::vector<toolport::Tool> tools(bool trader) {
    std::vector<toolport::Tool> list;
    list.push_back(fixed_tool(
        "trade_report",
        "Attribution for the trading account: overall, by IV rank at entry, by structure, by proposer. Includes each "
        "slice's verdict, which REFUSES to call anything below 30 closed trades in a band and applies a "
        "multiple-comparisons correction when sliced. Also open positions and how many orders await reconciliation.",
        {"report", "--json"}));
    list.push_back(fixed_tool(
        "trade_account",
        "Live account state: paper/live, status, equity, buying power, options level, open positions. Read-only.",
        {"account", "--json"}));
    list.push_back(fixed_tool(
        "trade_rules",
        "The gate's rule table in order, first match wins. Shows each rule's posture (allow/ask/deny) and its own "
        "approval TTL.",
        {"rules", "--json"}));
    list.push_back(fixed_tool(
        "trade_contract",
        "Every way a proposal can end and what the proposer must do about each. Generated by the system that enforces "
        "it, so it cannot be out of date. Read this before proposing.",
        {"contract", "--json"}));
    list.push_back(fixed_tool(
        "trade_diary_read",
        "The trading agent's own prose account of recent turns — what it looked at, what it concluded, and why it did "
        "or did not act.",
        {"diary", "--read", "20"}));
    // check_call fills the same order options that an ask would send, so a check and a later ask
    // with the same arguments describe the same order.
    list.push_back(trade_tool(
        "trade_check",
        "Evaluate an order against the gate WITHOUT proposing it: which rule matches, and whether it would be "
        "allowed, asked about, or denied. No side effects — nothing is journalled, nothing is sent. Use this to "
        "reason about the posture before spending an approval.",
        order_schema(false), check_call));
    // A research list ends here with six tools; a trader's list has ten.
    if (!trader) return list;

    // The proposer tag names the role as it stands at the call.
    list.push_back(trade_tool(
        "trade_ask",
        "PROPOSE an order. Runs the full pipeline: legs re-derived from live positions, survival limits, the rule "
        "table. If a rule says ASK, the approval request goes to the OPERATOR'S PHONE — not back to you — and this "
        "call blocks until they answer or it expires. You are a proposer, not an approver. Read `trade_contract` for "
        "what each outcome obliges you to do.",
        order_schema(true), [](const json& args) { return ask_call(args, "mcp:" + role()); }));
    list.push_back(fixed_tool(
        "trade_reconcile",
        "Ask the broker what happened to submitted orders and record fills, partials, rejects and orders that died "
        "unfilled. Safe to call repeatedly; already-known orders are skipped.",
        {"reconcile", "--json"}));
    // close_params is also the reader inside close_call, so the schema and the parsed arguments
    // come from one definition.
    list.push_back(trade_tool(
        "trade_close",
        "Record that a position ended, freeing its risk budget. Needs `id` (client order id, a prefix is enough) and "
        "`pnl` (realized, net).",
        toolport::schema(close_params), close_call));
    list.push_back(trade_tool(
        "trade_diary_write",
        "File this turn's account of itself, in prose. Every turn should leave one, including turns that proposed "
        "nothing — a turn that records nothing cannot be told apart from the loop failing to run.",
        toolport::schema(diary_params), diary_write_call));
    return list;
}

}  // namespace trade
