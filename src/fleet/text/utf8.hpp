// Text from bytes that should be UTF-8 but may not be.
#pragma once

#include <string>
#include <string_view>

namespace fleet {

// Decodes bytes as UTF-8, replacing each maximal invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace fleet
