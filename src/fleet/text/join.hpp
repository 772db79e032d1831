// Putting pieces of text together with a separator between them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace fleet {

// The pieces in order, the separator between each two.
std::string join(std::span<const std::string> pieces, std::string_view separator);

}  // namespace fleet
