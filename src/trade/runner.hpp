// Running the trading tool `wendle-trade`: WENDLE_TRADE_BIN or the name on
// PATH, no time limit (an order request waits for the operator's answer),
// and whatever it prints on stdout is the answer.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "fleet/command_line.hpp"
#include "fleet/process.hpp"
#include "fleet/wendle.hpp"

namespace trade {

// wendle-trade reads nothing from standard input; only a text standing on its
// own could be taken for an option.
inline constexpr fleet::Reader trade_reader{"wendle-trade", false};

// WENDLE_TRADE_BIN as given when set (even empty), else "wendle-trade".
std::string trade_program();

// The answer for one outcome of running `program`: stdout unchanged when not
// blank, whatever the exit status; else trimmed stderr as the failure; else
// "{program} produced no output (exit Some(N))" or "(exit None)" for a
// signal; "{program} not runnable: {error}" when it could not start.
fleet::RunResult trade_result(const fleet::Outcome& outcome, const std::string& program);

// Runs the program (stdin /dev/null) and awaits its end, however long it
// takes, without holding a worker thread.
boost::asio::awaitable<fleet::RunResult> run_trade(std::vector<std::string> args);

}  // namespace trade
