/*
 * Copies valid UTF-8 sequences through unchanged and puts U+FFFD in place of each invalid one,
 * stepping by the length or prefix the decoder reports.
 */
#include "fleet/text/utf8.hpp"

#include <toolport/utf8.hpp>

namespace fleet {

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const toolport::Utf8Char c = toolport::decode_utf8(bytes, i);
        if (c.length != 0) {
            out.append(bytes.substr(i, c.length));
            i += c.length;
        } else {
            out.append(replacement);
            // With no prefix reported the loop still steps one byte, so it always moves forward
            // and ends.
            i += c.prefix == 0 ? 1 : c.prefix;
        }
    }
    return out;
}

}  // namespace fleet
