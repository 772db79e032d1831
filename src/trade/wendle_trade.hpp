// The trading tool `wendle-trade`, as every trade tool runs it.
#pragma once

#include "fleet/process/program.hpp"

namespace trade {

// WENDLE_TRADE_BIN as given when set (even empty), else "wendle-trade" on
// PATH; it reads nothing from standard input. No time limit: an order request
// waits for the operator's answer. Stdout as printed is the answer when not
// blank, whatever the exit status; else trimmed stderr is the failure; else
// "{program} produced no output (exit Some(N))", or "(exit None)" for a signal.
inline constexpr fleet::Program wendle_trade{
    .name = "wendle-trade",
    .variable = "WENDLE_TRADE_BIN",
    .exit = fleet::ExitReading::stdout_wins,
    .trimmed = false,
    .run_failed = "{program} not runnable: ",
    .silent = "{program} produced no output (exit {exit})",
};

}  // namespace trade
