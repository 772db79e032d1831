/*
 * Builds and shapes the vexa_generate tool. vexa_generate_call checks the arguments against params
 * and turns them into a companion command line, with a time limit picked by kind. shape_files
 * rewraps the companion's JSON array of saved paths for the caller.
 */
#include "media/gateway.hpp"

#include <algorithm>
#include <array>

#include "fleet/process/capped_json.hpp"

namespace media {

using toolport::json;
using toolport::ToolOutput;

namespace {

namespace arg = toolport::arg;

const toolport::Params params{
    arg::text("prompt").needed(),
    arg::text("kind", "default: image").one_of({"image", "video", "music", "speech"}),
    arg::integer("count", "images only").range(1, 8),
    arg::text("size", "images only: WxH, e.g. 1024x1024"),
};

long kind_limit(std::string_view kind) {
    // Video and music get 600 s; anything else, image and speech included, gets 180 s.
    return kind == "video" || kind == "music" ? slow_media_limit_seconds : quick_media_limit_seconds;
}

}  // namespace

fleet::Built vexa_generate_call(const json& args) {
    const toolport::Arguments in(params, args);
    auto prompt = in.required_text("prompt");
    if (!prompt) return toolport::unexpected(prompt.error());
    auto kind = in.choice("kind", "image");
    if (!kind) return toolport::unexpected(kind.error());
    fleet::CommandLine line(fleet::companion, {"vexa", "media", "new"});
    line.text("prompt", std::move(*prompt)).words({"--kind", *kind, "--json"});
    fleet::add_integer(line, in, "count", "--count");
    fleet::add_string(line, in, "size", "--size");
    // The limit follows the validated kind, so an omitted kind gets the image limit.
    return fleet::call_of(std::move(line), std::nullopt, kind_limit(*kind));
}

ToolOutput shape_files(const ToolOutput& result, const json& /*args*/) {
    if (result.is_error) return result;
    // Parsing without exceptions yields a discarded value on bad text. That value is not an array,
    // so the result passes through untouched. For example, ["/a.png"] becomes
    // {"files":["/a.png"]}.
    json answer = json::parse(result.text, nullptr, false);
    if (!answer.is_array() || !fleet::nested_within(answer)) return result;
    json files = {{"files", std::move(answer)}};
    return fleet::capped_json_output(files, fleet::JsonLayout::compact);
}

toolport::Tool tool_vexa_generate() {
    return toolport::Tool(
        "vexa_generate",
        "Generate media ON THIS MAC via wendle's vexa gateway: prompt in → saved file path(s) out (the local "
        "gallery). kind defaults to image; video, music and speech also route. Returns {\"files\": [absolute "
        "paths]}. Each call is one billed generation — batch by calling once per prompt.",
        toolport::schema(params), fleet::program_handler(fleet::acting(vexa_generate_call), shape_files));
}

}  // namespace media
