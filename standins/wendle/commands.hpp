// The subcommand families of the wendle stand-in, one file each.
#pragma once

#include "common/reply.hpp"
#include "common/store.hpp"

namespace standin::wendle {

Reply cron(const Context& context, Argv args);  // cron.cpp
// One of the five chat channels, named by `channel`.
Reply chat(const Context& context, Argv args, std::string_view channel);  // chat.cpp
Reply msg(const Context& context, Argv args);                             // fleet_messages.cpp
Reply inbox(const Context& context, Argv args);                           // fleet_messages.cpp
Reply search(const Context& context, Argv args);                          // search.cpp
Reply project(const Context& context, Argv args);                         // knowledge.cpp
Reply research(const Context& context, Argv args);                        // knowledge.cpp
Reply brainstorm(const Context& context, Argv args);                      // brainstorm.cpp
Reply wez(const Context& context, Argv args);                             // agents.cpp
Reply launch(const Context& context, Argv args);                          // agents.cpp
Reply sessions(const Context& context, Argv args);                        // agents.cpp
Reply dispatch_goals(const Context& context, Argv args);                  // dispatch.cpp
Reply vexa(const Context& context, Argv args);                            // media.cpp
Reply qwencloud(const Context& context, Argv args);                       // media.cpp
Reply lumafin(const Context& context, Argv args);                         // lumafin.cpp
Reply ledger(const Context& context, Argv args);                          // setup.cpp
Reply vault(const Context& context, Argv args);                           // setup.cpp

// The agent sessions known here, one JSON object a line: the dispatcher's
// and whatever else records one (the demo seeds one).
fs::path sessions_file(const Context& context);

// Whether a schedule expression reads as five cron fields or an @ keyword.
bool valid_every(std::string_view every);
// Whether an agent provider is one the companion knows.
bool known_provider(std::string_view provider);

// The top-level table, in the order the README lists it.
std::span<const Subcommand> subcommands();

}  // namespace standin::wendle
