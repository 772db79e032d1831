// The subcommands of the kinemat stand-in. There is no macOS GUI behind it:
// the reads answer that nothing is on screen and every act is refused with
// the reason. The browser DOM subcommand drives a real Chromium over the
// DevTools Protocol, and a screenshot captures the demo's browser when it
// runs, else writes a placeholder PNG.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/reply.hpp"
#include "common/store.hpp"

namespace standin::kinemat {

inline constexpr std::string_view no_gui = "kinemat stand-in: this machine has no macOS GUI to read or drive";

Reply check(const Context& context, Argv args);       // perceive.cpp
Reply apps(const Context& context, Argv args);        // perceive.cpp
Reply read(const Context& context, Argv args);        // perceive.cpp
Reply snapshot(const Context& context, Argv args);    // perceive.cpp
Reply screenshot(const Context& context, Argv args);  // perceive.cpp
Reply wait(const Context& context, Argv args);        // perceive.cpp

// An act ("click", "type", …): refused.
Reply act(std::string_view name, Argv args);   // act.cpp
Reply dom(const Context& context, Argv args);  // dom.cpp

// "x,y,w,h" with a positive width and height; none otherwise.
struct Region {
    long x = 0, y = 0, width = 0, height = 0;
};
std::optional<Region> read_region(std::string_view text);

std::span<const Subcommand> subcommands();

}  // namespace standin::kinemat
