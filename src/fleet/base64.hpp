// Standard Base64 (the "+" and "/" alphabet, with "=" padding).
#pragma once

#include <string>
#include <string_view>

namespace fleet {

std::string base64_encode(std::string_view bytes);

}  // namespace fleet
