/*
 * Joins pieces in order, the separator only between neighbours; no pieces yield empty text.
 */
#include "fleet/text/join.hpp"

namespace fleet {

std::string join(std::span<const std::string> pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace fleet
