// The subcommands of the wendle-trade stand-in. No broker and no approval
// channel stand behind it: proposals are judged by the stand-in's gate and
// journalled (trade/journal.jsonl under the fleet home), never sent; the
// diary is kept in trade/diary.jsonl.
#pragma once

#include <span>

#include "common/reply.hpp"
#include "common/store.hpp"

namespace standin::trade {

inline constexpr std::string_view no_broker =
    "wendle-trade stand-in: no broker and no approval channel behind it; nothing is ever sent";

fs::path journal_file(const Context& context);
fs::path diary_file(const Context& context);

Reply report(const Context& context, Argv args);       // reports.cpp
Reply account(const Context& context, Argv args);      // reports.cpp
Reply rules_table(const Context& context, Argv args);  // reports.cpp
Reply contract(const Context& context, Argv args);     // reports.cpp
Reply check(const Context& context, Argv args);        // orders.cpp
Reply ask(const Context& context, Argv args);          // orders.cpp
Reply reconcile(const Context& context, Argv args);    // orders.cpp
Reply close(const Context& context, Argv args);        // orders.cpp
Reply diary(const Context& context, Argv args);        // diary.cpp

std::span<const Subcommand> subcommands();

}  // namespace standin::trade
