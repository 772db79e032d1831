// Random identifiers for what the server hands out (sessions, tasks).
#pragma once

#include <string>

namespace toolport {

// A random (version 4) UUID in its text form.
std::string random_uuid();

}  // namespace toolport
