#include "media/lumafin.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "fleet/schema.hpp"

namespace media {

using toolport::json;
using toolport::ToolOutput;

std::string speed_text(double speed) {
    // Fixed notation without a precision is the shortest round trip; the
    // widest double written so (the smallest subnormal) takes 327 characters.
    std::array<char, 400> buffer{};
    auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), speed, std::chars_format::fixed);
    return std::string(buffer.data(), written.ptr);
}

namespace {

constexpr auto any_integer_min = std::numeric_limits<std::int64_t>::min();
constexpr auto any_integer_max = std::numeric_limits<std::int64_t>::max();

const json* object_member(const json& args, std::string_view key) {
    const json* value = toolport::member(args, key);
    return value && value->is_object() ? value : nullptr;
}

// The line "lumafin" and the operation's words that a builder goes on with.
fleet::CommandLine lumafin_line(std::initializer_list<std::string_view> operation) {
    fleet::CommandLine line(fleet::companion, {"lumafin"});
    line.words(operation);
    return line;
}

// The line with "--json" added, as a call.
fleet::Built lumafin_call(fleet::CommandLine line, long limit_seconds,
                          std::optional<std::string> input = std::nullopt) {
    line.word("--json");
    return fleet::call_of(std::move(line), std::move(input), limit_seconds);
}

fleet::Built refuse(const char* text) { return toolport::unexpected(ToolOutput::failure(text)); }

}  // namespace

fleet::Built lumafin_status_call(const json& /*args*/) {
    return lumafin_call(lumafin_line({"status"}), lumafin_status_limit_seconds);
}

fleet::Built lumafin_gallery_call(const json& args) {
    auto line = lumafin_line({"gallery"});
    fleet::add_string(line, args, "type", "--type");
    fleet::add_integer(line, args, "limit", "--limit", any_integer_min, any_integer_max);
    return lumafin_call(std::move(line), lumafin_listing_limit_seconds);
}

fleet::Built lumafin_import_call(const json& args) {
    auto paths = fleet::string_items(args, "paths");
    if (paths.empty()) return refuse("paths is required");
    auto line = lumafin_line({"import"});
    for (auto& path : paths) line.text("an item of paths", std::move(path));
    fleet::add_string(line, args, "type", "--type");
    fleet::add_string(line, args, "note", "--note");
    return lumafin_call(std::move(line), lumafin_import_limit_seconds);
}

fleet::Built lumafin_edit_call(const json& args) {
    auto line = lumafin_line({"edit"});
    if (auto file = toolport::str(args, "file")) {
        line.text("file", std::move(*file));
    } else if (auto gallery_id = toolport::str(args, "gallery_id")) {
        line.option("--gallery-id", "gallery_id", std::move(*gallery_id));
    } else {
        return refuse("file or gallery_id is required");
    }
    fleet::add_integer(line, args, "trim_start_ms", "--trim-start", any_integer_min, any_integer_max);
    fleet::add_integer(line, args, "trim_end_ms", "--trim-end", any_integer_min, any_integer_max);
    if (auto speed = toolport::number(args, "speed")) line.word("--speed").word(speed_text(*speed));
    if (const json* overlays = toolport::member(args, "overlays"); overlays && overlays->is_array()) {
        if (!fleet::nested_within(*overlays)) return toolport::unexpected(fleet::too_deep("overlays"));
        for (const auto& overlay : *overlays) line.word("--overlay").word(toolport::dump(overlay));
    }
    fleet::add_string(line, args, "label", "--label");
    return lumafin_call(std::move(line), lumafin_edit_limit_seconds);
}

fleet::Built lumafin_compose_call(const json& args) {
    const json* timeline = object_member(args, "timeline");
    if (!timeline) return refuse("timeline (object) is required");
    if (!fleet::nested_within(*timeline)) return toolport::unexpected(fleet::too_deep("timeline"));
    return lumafin_call(lumafin_line({"compose", "-"}), lumafin_render_limit_seconds, toolport::dump(*timeline));
}

fleet::Built lumafin_render_call(const json& args) {
    const bool draft = toolport::flag(args, "draft");
    if (auto project = toolport::str(args, "project")) {
        if (draft) return refuse("draft:true drafts a NEW storyboard; use lumafin_project_open to stage a saved project");
        auto line = lumafin_line({"render"});
        line.option("--project", "project", std::move(*project));
        return lumafin_call(std::move(line), lumafin_render_limit_seconds);
    }
    const json* storyboard = object_member(args, "storyboard");
    if (!storyboard) return refuse("storyboard (object) or project (id/name) is required");
    if (!fleet::nested_within(*storyboard)) return toolport::unexpected(fleet::too_deep("storyboard"));
    auto line = lumafin_line({"render", "-"});
    if (draft) line.word("--draft");
    fleet::add_string(line, args, "name", "--name");
    return lumafin_call(std::move(line), lumafin_render_limit_seconds, toolport::dump(*storyboard));
}

fleet::Built lumafin_project_list_call(const json& /*args*/) {
    return lumafin_call(lumafin_line({"project", "list"}), lumafin_listing_limit_seconds);
}

fleet::Built lumafin_project_open_call(const json& args) {
    auto id = toolport::str(args, "id");
    if (!id) return refuse("id (a project id or name) is required");
    auto line = lumafin_line({"project", "open"});
    line.text("id", std::move(*id));
    return lumafin_call(std::move(line), lumafin_listing_limit_seconds);
}

fleet::Built lumafin_project_save_call(const json& args) {
    auto name = toolport::str(args, "name");
    if (!name) return refuse("name is required");
    const json* storyboard = object_member(args, "storyboard");
    if (!storyboard) return refuse("storyboard (object) is required");
    if (!fleet::nested_within(*storyboard)) return toolport::unexpected(fleet::too_deep("storyboard"));
    auto line = lumafin_line({"project", "save", "-"});
    line.option("--name", "name", std::move(*name));
    fleet::add_string(line, args, "project_id", "--id");
    return lumafin_call(std::move(line), lumafin_save_limit_seconds, toolport::dump(*storyboard));
}

namespace {

toolport::Tool lumafin_tool(const char* name, const char* description, json schema, fleet::Builder build) {
    return toolport::Tool(name, description, std::move(schema), fleet::program_handler(build));
}

}  // namespace

toolport::Tool tool_lumafin_status() {
    return lumafin_tool(
        "lumafin_status",
        "Which Lumafin video suites are available right now: studio (generation, storyboard renders) and editor "
        "(timeline compose, clip edits). Call before other lumafin_* tools; a down suite includes the app-launch "
        "hint.",
        fleet::object_schema(json::object()), lumafin_status_call);
}

toolport::Tool tool_lumafin_gallery() {
    json schema = {
        {"type", "object"},
        {"properties",
         {{"type", {{"type", "string"}, {"enum", json::array({"image", "video", "audio"})}}},
          {"limit", {{"type", "integer"}}}}},
    };
    return lumafin_tool(
        "lumafin_gallery",
        "List Lumafin Gallery assets (ids + absolute paths) — source material for lumafin_render (source_asset_id) "
        "and lumafin_edit (gallery_id).",
        std::move(schema), lumafin_gallery_call);
}

toolport::Tool tool_lumafin_import() {
    json schema = {
        {"type", "object"},
        {"properties",
         {{"paths", {{"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", 1}}},
          {"type", {{"type", "string"}, {"enum", json::array({"image", "video", "audio", "music"})}}},
          {"note", fleet::property("string", "searchable gallery label")}}},
        {"required", json::array({"paths"})},
    };
    return lumafin_tool(
        "lumafin_import",
        "Copy external media files into the Lumafin Gallery (originals untouched) and get asset ids back — the way "
        "to bring real footage/photos into lumafin_render storyboards.",
        std::move(schema), lumafin_import_call);
}

toolport::Tool tool_lumafin_edit() {
    json schema = {
        {"type", "object"},
        {"properties",
         {{"file", fleet::property("string", "absolute source path (or use gallery_id)")},
          {"gallery_id", {{"type", "string"}}},
          {"trim_start_ms", {{"type", "integer"}}},
          {"trim_end_ms", {{"type", "integer"}}},
          {"speed", {{"type", "number"}}},
          {"overlays",
           {{"type", "array"},
            {"items", {{"type", "object"}}},
            {"description", "[{text,xPct,yPct,sizePct,color,opacity}]"}}},
          {"label", fleet::property("string", "gallery label")}}},
    };
    return lumafin_tool(
        "lumafin_edit",
        "Edit one video file on the Mac (Lumafin editor): trim, speed 0.25–4.0 (pitch-corrected), free-positioned "
        "text overlays. Source = absolute file path OR gallery_id from a previous render. Returns the new absolute "
        "mp4 path.",
        std::move(schema), lumafin_edit_call);
}

toolport::Tool tool_lumafin_compose() {
    json schema = {
        {"type", "object"},
        {"properties", {{"timeline", fleet::property("object", "render_video JSON (clips required)")}}},
        {"required", json::array({"timeline"})},
    };
    return lumafin_tool(
        "lumafin_compose",
        "Compose an MP4 from an explicit clip timeline (Lumafin editor render_video): {clips:[{filePath, durationMs, "
        "transitionMs, ...}], audioTracks:[{filePath, volume, isVoice, fadeInMs/fadeOutMs}], aspect "
        "'9:16'|'16:9'|'1:1' (fills width/height), ducking:true lowers music under voice tracks. Ken Burns on "
        "stills, baked captions. Returns the absolute mp4 path.",
        std::move(schema), lumafin_compose_call);
}

toolport::Tool tool_lumafin_render() {
    json schema = {
        {"type", "object"},
        {"properties",
         {{"storyboard", fleet::property("object", "VideoStoryboard JSON")},
          {"project", fleet::property("string", "id or name of a saved project to re-render")},
          {"name", fleet::property("string", "also save the storyboard as a named, resumable project")},
          {"draft", fleet::property("boolean", "stage in the app instead of rendering")}}},
    };
    return lumafin_tool(
        "lumafin_render",
        "Render a video into a finished narrated MP4 on the Mac (Lumafin studio). Give it EITHER project (the id or "
        "name of a saved project from lumafin_project_save/list — the way to RE-render after edits) OR storyboard as "
        "a JSON OBJECT: {title, aspect '9:16'|'16:9'|'1:1', style_prompt (one line prefixed to every frame), "
        "character_bible, shots[] with shot_id/render_method image_gen|screen|title_card/image_prompt/narration_text "
        "(SPOKEN, drives timing)/on_screen_text/duration_ms/transition/ken_burns, audio_tracks[], "
        "subtitles_enabled}. Pass name alongside a storyboard to save it as a resumable project at the same time. "
        "Rendering NEVER consumes the project — it stays openable and hand-editable in the app's Assemble editor "
        "afterwards. draft:true stages it for human review instead of rendering. Takes minutes; returns the absolute "
        "mp4 path.",
        std::move(schema), lumafin_render_call);
}

toolport::Tool tool_lumafin_project_list() {
    return lumafin_tool(
        "lumafin_project_list",
        "List the saved, resumable VIDEO projects on the Mac — storyboard documents in Lumafin's Assemble editor, "
        "most-recently-updated first: id, name, shot count, aspect and the path of each one's last render. (NOT code "
        "repos: for those see project_list.) Use an id with lumafin_render {project} to re-render, or "
        "lumafin_project_open to hand it to the human.",
        fleet::object_schema(json::object()), lumafin_project_list_call);
}

toolport::Tool tool_lumafin_project_open() {
    json schema = {
        {"type", "object"},
        {"properties", {{"id", fleet::property("string", "project id, or its name")}}},
        {"required", json::array({"id"})},
    };
    return lumafin_tool(
        "lumafin_project_open",
        "Open a saved VIDEO project in the Mac app's Assemble editor so the human can review and hand-edit it — "
        "stages the storyboard and navigates Framewell to the Assemble tab. Takes the project's id (from "
        "lumafin_project_save/lumafin_project_list) or its name. Whatever project was open is saved first, so "
        "nothing in flight is lost.",
        std::move(schema), lumafin_project_open_call);
}

toolport::Tool tool_lumafin_project_save() {
    json schema = {
        {"type", "object"},
        {"properties",
         {{"name", fleet::property("string", "the project's human name; also its lookup key")},
          {"storyboard", fleet::property("object", "VideoStoryboard JSON")},
          {"project_id", fleet::property("string", "id of an existing project to update (e.g. to rename it)")}}},
        {"required", json::array({"name", "storyboard"})},
    };
    return lumafin_tool(
        "lumafin_project_save",
        "Create or update a NAMED, resumable VIDEO project on the Mac — a storyboard document in Lumafin's Assemble "
        "editor. (NOT a code repo: for those see project_list / project_brief.) Upserts by name, so saving the same "
        "name again UPDATES that project instead of duplicating it and you can build a video section by section "
        "across turns. Returns the project id. The project persists on disk, survives app restarts, and the human can "
        "open it in Assemble and hand-edit it at any point. storyboard is the same VideoStoryboard object "
        "lumafin_render takes. Render it with lumafin_render {project: <id>}.",
        std::move(schema), lumafin_project_save_call);
}

}  // namespace media
