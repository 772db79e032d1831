// wendle-trade stand-in: the trading tool's subcommands that velmora-mcp
// runs, with no broker behind them. See standins/README.md.
#include "common/main.hpp"
#include "wendle-trade/commands.hpp"

int main(int argc, char** argv) { return standin::run_main(argc, argv, "wendle-trade", standin::trade::subcommands()); }
