// Schema pieces shared by the media tools.
#pragma once

#include <toolport/toolport.hpp>

namespace media {

// A property of the JSON type with its description.
inline toolport::json described(const char* type, const char* description) {
    return {{"type", type}, {"description", description}};
}

}  // namespace media
