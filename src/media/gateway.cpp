#include "media/gateway.hpp"

#include <algorithm>
#include <array>

#include "fleet/text/capped_json.hpp"

namespace media {

using toolport::json;
using toolport::ToolOutput;

namespace {

constexpr std::array<std::string_view, 4> kinds{"image", "video", "music", "speech"};

long kind_limit(std::string_view kind) {
    return kind == "video" || kind == "music" ? slow_media_limit_seconds : quick_media_limit_seconds;
}

}  // namespace

fleet::Built vexa_generate_call(const json& args) {
    auto prompt = toolport::required_str(args, "prompt");
    if (!prompt) return toolport::unexpected(prompt.error());
    auto kind = toolport::str(args, "kind").value_or("image");
    if (std::ranges::find(kinds, kind) == kinds.end()) {
        return toolport::unexpected(ToolOutput::failure("unknown kind '" + kind + "'"));
    }
    fleet::CommandLine line(fleet::companion, {"vexa", "media", "new"});
    line.text("prompt", std::move(*prompt)).words({"--kind", kind, "--json"});
    fleet::add_integer(line, args, "count", "--count", 1, 8);
    fleet::add_string(line, args, "size", "--size");
    return fleet::call_of(std::move(line), std::nullopt, kind_limit(kind));
}

ToolOutput shape_files(const ToolOutput& result, const json& /*args*/) {
    if (result.is_error) return result;
    json answer = json::parse(result.text, nullptr, false);
    if (!answer.is_array() || !fleet::nested_within(answer)) return result;
    json files = {{"files", std::move(answer)}};
    return fleet::capped_json_output(files, fleet::JsonLayout::compact);
}

toolport::Tool tool_vexa_generate() {
    json schema = {
        {"type", "object"},
        {"properties",
         {
             {"prompt", {{"type", "string"}}},
             {"kind",
              {{"type", "string"},
               {"enum", json::array({"image", "video", "music", "speech"})},
               {"description", "default: image"}}},
             {"count", {{"type", "integer"}, {"minimum", 1}, {"maximum", 8}, {"description", "images only"}}},
             {"size", {{"type", "string"}, {"description", "images only: WxH, e.g. 1024x1024"}}},
         }},
        {"required", json::array({"prompt"})},
    };
    return toolport::Tool(
        "vexa_generate",
        "Generate media ON THIS MAC via wendle's vexa gateway: prompt in → saved file path(s) out (the local "
        "gallery). kind defaults to image; video, music and speech also route. Returns {\"files\": [absolute "
        "paths]}. Each call is one billed generation — batch by calling once per prompt.",
        std::move(schema), fleet::program_handler(vexa_generate_call, shape_files));
}

}  // namespace media
