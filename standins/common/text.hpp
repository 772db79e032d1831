// Small text helpers shared by the stand-ins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fleet/text/join.hpp"

namespace standin {

// ASCII lower case; other bytes unchanged.
std::string lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
using fleet::join;

// A name that can be one folder or file name under the fleet home: not empty,
// at most 128 bytes, no "/" or "\", no control bytes, not starting with ".".
bool plain_name(std::string_view name);
// Lower-case ASCII letters and digits joined by single dashes, at most 60
// bytes; "untitled" when nothing is left.
std::string slug(std::string_view text);
// A kebab-case slug: lower-case letters and digits in dash-separated groups.
bool kebab(std::string_view text);

}  // namespace standin
