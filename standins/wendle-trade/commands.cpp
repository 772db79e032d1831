/*
 * Maps each wendle-trade subcommand name to its handler for run_main. It also fixes where the
 * order journal and the diary live under the fleet home.
 */
#include "wendle-trade/commands.hpp"

namespace standin::trade {

// Both files sit in the trade directory of context.home. The same paths serve for appending and
// reading.
fs::path journal_file(const Context& context) { return context.home / "trade" / "journal.jsonl"; }
fs::path diary_file(const Context& context) { return context.home / "trade" / "diary.jsonl"; }

namespace {

// The name given on the command line picks the entry. "rules" is routed to rules_table.
const Subcommand table[] = {
    {"report", report}, {"account", account}, {"rules", rules_table},   {"contract", contract}, {"diary", diary},
    {"check", check},   {"ask", ask},         {"reconcile", reconcile}, {"close", close},
};

}  // namespace

std::span<const Subcommand> subcommands() { return table; }

}  // namespace standin::trade
