// The common body of a stand-in's main: the context from the environment,
// the dispatch, and the reply written to the process's outputs.
#pragma once

#include <span>
#include <string_view>

#include "common/reply.hpp"

namespace standin {

// Runs the subcommand that argv names and returns the exit status. An escaped
// exception becomes "{program}: internal error: {what}" with status 1.
int run_main(int argc, char** argv, std::string_view program, std::span<const Subcommand> table);

}  // namespace standin
