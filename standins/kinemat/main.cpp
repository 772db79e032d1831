// kinemat stand-in: the GUI tool's subcommands that velmora-mcp runs, on a
// machine without a macOS screen. See standins/README.md.
#include "common/main.hpp"
#include "kinemat/commands.hpp"

int main(int argc, char** argv) { return standin::run_main(argc, argv, "kinemat", standin::kinemat::subcommands()); }
