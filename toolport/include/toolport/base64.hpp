// Standard Base64 (the "+" and "/" alphabet, with "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace toolport {

std::string base64_encode(std::string_view bytes);

// The bytes a padded Base64 text stands for; none when the text is malformed.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace toolport
