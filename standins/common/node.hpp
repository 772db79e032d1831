// This machine's node name, as the server names it.
#pragma once

#include <string>

namespace standin {

// WENDLE_NODE, else config/node under the configuration root, else the
// hostname, else "localhost" (the server's own lookup, run to its end).
std::string node_name();

}  // namespace standin
