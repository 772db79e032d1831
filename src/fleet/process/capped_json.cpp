/*
 * Serializes JSON with nlohmann's serializer into a string that refuses to grow past a byte cap.
 * CappedText is the serializer's output sink and throws OverCap at the first write that would pass
 * the cap. dump_capped catches it, drops the partial text and returns the cap failure.
 * capped_json_output wraps either result as tool output.
 */
#include "fleet/process/capped_json.hpp"

#include <memory>

namespace fleet {

using toolport::json;

namespace {

struct OverCap {};

// Appends to the text until the cap, and ends the writing (by throwing, the
// only way out of the library's serializer) at the first byte beyond it.
class CappedText final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    CappedText(std::string& text, std::size_t cap) : text_(text), cap_(cap) {}

    void write_character(char c) override {
        if (text_.size() >= cap_) throw OverCap{};
        text_.push_back(c);
    }
    void write_characters(const char* s, std::size_t length) override {
        // Comparing length with the room left cannot overflow the way size plus length could, and
        // the room never goes below zero because every write keeps size at most cap. With cap 10
        // and 8 bytes held, a 3-byte write throws.
        if (length > cap_ - text_.size()) throw OverCap{};
        text_.append(s, length);
    }

private:
    std::string& text_;
    std::size_t cap_;
};

std::string size_text(std::size_t bytes) {
    constexpr std::size_t mib = 1024 * 1024;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

toolport::Result<std::string> dump_capped(const json& value, JsonLayout layout, std::size_t cap) {
    std::string text;
    nlohmann::detail::serializer<json> writer(std::make_shared<CappedText>(text, cap), ' ',
                                              json::error_handler_t::replace);
    try {
        const bool pretty = layout == JsonLayout::pretty;
        writer.dump(value, pretty, false, pretty ? 2 : 0);
    } catch (const OverCap&) {
        return toolport::unexpected("the answer would exceed the " + size_text(cap) + " output cap once reformatted");
    }
    return text;
}

toolport::ToolOutput capped_json_output(const json& value, JsonLayout layout) {
    auto text = dump_capped(value, layout);
    if (!text) return toolport::ToolOutput::failure(std::move(text.error()));
    return toolport::ToolOutput::success(std::move(*text));
}

}  // namespace fleet
