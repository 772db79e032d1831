// The caller's files that a media tool hands to the companion, which may
// upload them to a cloud service: a secret-class file or one of the server's
// own files is refused before anything runs. A URL passes as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/process/program.hpp"

namespace media {

// The input paths a tool's arguments name, read leniently.
using Inputs = std::vector<std::string> (*)(const toolport::json& args);

// Why one of the paths may not be handed on, quoting it; none when all may.
// Looks at the file system: run it off the network threads.
std::optional<std::string> refused_input(const std::vector<std::string>& paths);

// program_handler, with the inputs checked on the file pool first.
toolport::Handler inputs_checked(fleet::Builder build, Inputs inputs, fleet::Shaper shape = fleet::unchanged);

}  // namespace media
