// The text-window decoder on any bytes, from the start of a file and from
// inside one: the text it accepts is valid UTF-8 without NUL, and a window
// from the start is refused only for bytes that are not text.
#include <cstdlib>
#include <cstring>

#include "fs/text.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::bytes(data, size);
    for (bool inside : {false, true}) {
        auto text = fsaccess::decode_text_window(bytes, inside);
        if (!text) continue;
        if (text->data() < bytes.data() || text->data() + text->size() > bytes.data() + bytes.size()) std::abort();
        if (!toolport::valid_utf8(*text) || text->find('\0') != std::string_view::npos) std::abort();
        // At most three bytes of a cut character are left out at the end.
        if (text->data() + text->size() + 3 < bytes.data() + bytes.size()) std::abort();
    }
    if (toolport::valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos) {
        auto whole = fsaccess::decode_text_window(bytes, false);
        if (!whole || whole->size() != bytes.size()) std::abort();
    }
    return 0;
}
