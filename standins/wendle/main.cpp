// wendle stand-in: the companion's subcommands that velmora-mcp runs, kept
// under the fleet home. See standins/README.md.
#include "common/main.hpp"
#include "wendle/commands.hpp"

int main(int argc, char** argv) { return standin::run_main(argc, argv, "wendle", standin::wendle::subcommands()); }
