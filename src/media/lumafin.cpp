/*
 * Turns the arguments of each lumafin_* tool into a companion command line that starts with
 * "lumafin" and the operation's words and ends with "--json", paired with a time limit, and
 * registers those tools. Each *_call reads its arguments through the Params table for its tool. It
 * refuses before anything runs when a required value is missing or a JSON document nests too deep.
 * Otherwise it appends positional words and options in a fixed order. Compose, render from a
 * storyboard and project save write their document to standard input and put "-" on the line in
 * its place. lumafin_tool turns a builder into a handler, routing it through inputs_checked when a
 * function listing input paths is given.
 */
#include "media/lumafin.hpp"

#include "media/inputs.hpp"

#include <array>
#include <charconv>


namespace media {

using toolport::json;
using toolport::ToolOutput;

std::string speed_text(double speed) {
    // Fixed notation without a precision is the shortest round trip; the
    // widest double written so (the smallest subnormal) takes 327 characters.
    std::array<char, 400> buffer{};
    // to_chars writes no terminator; written.ptr marks the end of what it wrote, so the string
    // takes exactly those characters and nothing of the zeroed rest of the buffer.
    auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), speed, std::chars_format::fixed);
    return std::string(buffer.data(), written.ptr);
}

namespace {

namespace arg = toolport::arg;

// Only the three kinds listed pass as a type; "limit" has no range here, so any integer the table
// accepts reaches the line.
const toolport::Params gallery_params{
    arg::text("type").one_of({"image", "video", "audio"}),
    arg::integer("limit"),
};

// Import also accepts "music" as a type, which the gallery listing does not.
const toolport::Params import_params{
    arg::list("paths", toolport::Type::string).needed().count(1),
    arg::text("type").one_of({"image", "video", "audio", "music"}),
    arg::text("note", "searchable gallery label"),
};

// Nothing here is marked needed: the choice between a file path and a gallery id is enforced by
// lumafin_edit_call, not by this table.
const toolport::Params edit_params{
    arg::text("file", "absolute source path (or use gallery_id)"),
    arg::text("gallery_id"),
    arg::integer("trim_start_ms"),
    arg::integer("trim_end_ms"),
    arg::number("speed"),
    arg::list("overlays", toolport::Type::object, "[{text,xPct,yPct,sizePct,color,opacity}]"),
    arg::text("label", "gallery label"),
};

// The custom message given to needed() is the refusal text when the timeline is absent or not an
// object.
const toolport::Params compose_params{
    arg::object("timeline", "render_video JSON (clips required)").needed("timeline (object) is required"),
};

// Neither storyboard nor project is needed in the table; lumafin_render_call refuses when both are
// absent, and a project wins when both are given.
const toolport::Params render_params{
    arg::object("storyboard", "VideoStoryboard JSON"),
    arg::text("project", "id or name of a saved project to re-render"),
    arg::text("name", "also save the storyboard as a named, resumable project"),
    arg::boolean("draft", "stage in the app instead of rendering"),
};

const toolport::Params open_params{
    arg::text("id", "project id, or its name").needed("id (a project id or name) is required"),
};

// Both name and storyboard are needed; project_id is optional and becomes "--id".
const toolport::Params save_params{
    arg::text("name", "the project's human name; also its lookup key").needed(),
    arg::object("storyboard", "VideoStoryboard JSON").needed("storyboard (object) is required"),
    arg::text("project_id", "id of an existing project to update (e.g. to rename it)"),
};

// The line "lumafin" and the operation's words that a builder goes on with.
fleet::CommandLine lumafin_line(std::initializer_list<std::string_view> operation) {
    // Every line starts with the companion program and the word "lumafin"; the operation words
    // follow, so {"project", "save", "-"} yields lumafin project save -.
    fleet::CommandLine line(fleet::companion, {"lumafin"});
    line.words(operation);
    return line;
}

// The line with "--json" added, as a call.
fleet::Built lumafin_call(fleet::CommandLine line, long limit_seconds,
                          std::optional<std::string> input = std::nullopt) {
    // "--json" is appended only here, after everything a builder added, so a builder must finish
    // its options before handing the line over.
    line.word("--json");
    // Without an input the call is given no standard input; with one, the dumped document travels
    // there instead of on the command line.
    return fleet::call_of(std::move(line), std::move(input), limit_seconds);
}

// Wraps plain text as a failure output so it is returned as the refusal and nothing is run.
fleet::Built refuse(const char* text) { return toolport::unexpected(ToolOutput::failure(text)); }

// Passes on a refusal already built, such as the one from in.missing.
fleet::Built refuse(ToolOutput refusal) { return toolport::unexpected(std::move(refusal)); }

}  // namespace

// The arguments are ignored; status takes no options and uses the shortest limit.
fleet::Built lumafin_status_call(const json& /*args*/) {
    return lumafin_call(lumafin_line({"status"}), lumafin_status_limit_seconds);
}

// Only the two optional arguments become options, "type" as --type and "limit" as --limit, before
// the closing "--json".
fleet::Built lumafin_gallery_call(const json& args) {
    const toolport::Arguments in(gallery_params, args);
    auto line = lumafin_line({"gallery"});
    fleet::add_string(line, in, "type", "--type");
    fleet::add_integer(line, in, "limit", "--limit");
    return lumafin_call(std::move(line), lumafin_listing_limit_seconds);
}

fleet::Built lumafin_import_call(const json& args) {
    const toolport::Arguments in(import_params, args);
    auto paths = in.strings("paths");
    // An empty list is refused with the table's missing-argument refusal even when "paths" was
    // present but empty.
    if (paths.empty()) return refuse(in.missing("paths"));
    auto line = lumafin_line({"import"});
    // Each path becomes its own positional word in the order given, all before the --type and
    // --note options.
    for (auto& path : paths) line.text("an item of paths", std::move(path));
    fleet::add_string(line, in, "type", "--type");
    fleet::add_string(line, in, "note", "--note");
    return lumafin_call(std::move(line), lumafin_import_limit_seconds);
}

fleet::Built lumafin_edit_call(const json& args) {
    const toolport::Arguments in(edit_params, args);
    auto line = lumafin_line({"edit"});
    // A file path takes precedence: when both file and gallery_id are present, gallery_id is
    // ignored.
    if (auto file = in.text("file")) {
        line.text("file", std::move(*file));
    } else if (auto gallery_id = in.text("gallery_id")) {
        line.option("--gallery-id", "gallery_id", std::move(*gallery_id));
    } else {
        // Refuses before any option is read when neither source is present.
        return refuse("file or gallery_id is required");
    }
    fleet::add_integer(line, in, "trim_start_ms", "--trim-start");
    fleet::add_integer(line, in, "trim_end_ms", "--trim-end");
    // speed_text keeps the number in plain decimal, so 0.25 goes as "0.25" and 2 as "2", never in
    // exponent form.
    if (auto speed = in.number("speed")) line.word("--speed").word(speed_text(*speed));
    // The whole array is checked for depth before any overlay is dumped, and the refusal names
    // "overlays".
    if (const json* overlays = in.array("overlays")) {
        if (!fleet::nested_within(*overlays)) return toolport::unexpected(fleet::too_deep("overlays"));
        // Each overlay object is its own --overlay option carrying its dumped JSON, so two
        // overlays give two --overlay pairs in array order.
        for (const auto& overlay : *overlays) line.word("--overlay").word(toolport::dump(overlay));
    }
    fleet::add_string(line, in, "label", "--label");
    return lumafin_call(std::move(line), lumafin_edit_limit_seconds);
}

// The timeline is written to standard input and "-" stands on the line in its place.
fleet::Built lumafin_compose_call(const json& args) {
    const toolport::Arguments in(compose_params, args);
    const json* timeline = in.object("timeline");
    if (!timeline) return refuse(in.missing("timeline"));
    // The depth check runs before dumping, so an over-deep timeline is refused and never sent.
    if (!fleet::nested_within(*timeline)) return toolport::unexpected(fleet::too_deep("timeline"));
    return lumafin_call(lumafin_line({"compose", "-"}), lumafin_render_limit_seconds, toolport::dump(*timeline));
}

// Two paths: with a project the saved one is rendered by id or name; otherwise the storyboard is
// sent on standard input.
fleet::Built lumafin_render_call(const json& args) {
    const toolport::Arguments in(render_params, args);
    const bool draft = in.flag("draft");
    if (auto project = in.text("project")) {
        // draft only applies to a new storyboard, so it is refused alongside a project rather than
        // ignored.
        if (draft) return refuse("draft:true drafts a NEW storyboard; use lumafin_project_open to stage a saved project");
        auto line = lumafin_line({"render"});
        line.option("--project", "project", std::move(*project));
        // With a project, storyboard and name are not read at all.
        return lumafin_call(std::move(line), lumafin_render_limit_seconds);
    }
    const json* storyboard = in.object("storyboard");
    // Reached only when no project was given.
    if (!storyboard) return refuse("storyboard (object) or project (id/name) is required");
    if (!fleet::nested_within(*storyboard)) return toolport::unexpected(fleet::too_deep("storyboard"));
    // --draft and --name follow "render -"; name also saves the storyboard as a project.
    auto line = lumafin_line({"render", "-"});
    if (draft) line.word("--draft");
    fleet::add_string(line, in, "name", "--name");
    return lumafin_call(std::move(line), lumafin_render_limit_seconds, toolport::dump(*storyboard));
}

fleet::Built lumafin_project_list_call(const json& /*args*/) {
    return lumafin_call(lumafin_line({"project", "list"}), lumafin_listing_limit_seconds);
}

// Opening uses the listing limit, not a longer one.
fleet::Built lumafin_project_open_call(const json& args) {
    const toolport::Arguments in(open_params, args);
    auto id = in.text("id");
    if (!id) return refuse(in.missing("id"));
    auto line = lumafin_line({"project", "open"});
    // The id or name goes as a positional word after "project open".
    line.text("id", std::move(*id));
    return lumafin_call(std::move(line), lumafin_listing_limit_seconds);
}

fleet::Built lumafin_project_save_call(const json& args) {
    const toolport::Arguments in(save_params, args);
    auto name = in.text("name");
    // Name is checked before storyboard, so when both are missing the refusal names "name".
    if (!name) return refuse(in.missing("name"));
    const json* storyboard = in.object("storyboard");
    if (!storyboard) return refuse(in.missing("storyboard"));
    if (!fleet::nested_within(*storyboard)) return toolport::unexpected(fleet::too_deep("storyboard"));
    auto line = lumafin_line({"project", "save", "-"});
    line.option("--name", "name", std::move(*name));
    // project_id is passed as --id to update an existing project.
    fleet::add_string(line, in, "project_id", "--id");
    // The storyboard travels on standard input under the save limit.
    return lumafin_call(std::move(line), lumafin_save_limit_seconds, toolport::dump(*storyboard));
}

namespace {

// Lists the import paths as the input files for inputs_checked.
std::vector<std::string> import_inputs(const json& args) { return toolport::Arguments(import_params, args).strings("paths"); }

// Only "file" counts as an input; a gallery_id yields an empty list, since it names no path on
// this machine.
std::vector<std::string> edit_input(const json& args) {
    auto file = toolport::Arguments(edit_params, args).text("file");
    return file ? std::vector<std::string>{std::move(*file)} : std::vector<std::string>{};
}

// The clips' and audio tracks' files that a timeline names.
std::vector<std::string> timeline_inputs(const json& args) {
    std::vector<std::string> paths;
    const json* timeline = toolport::Arguments(compose_params, args).object("timeline");
    if (!timeline) return paths;
    for (const char* list : {"clips", "audioTracks"}) {
        const auto entries = timeline->find(list);
        if (entries == timeline->end() || !entries->is_array()) continue;
        for (const auto& entry : *entries) {
            // find is only called on objects; other entries get end() so the next test skips them.
            const auto file = entry.is_object() ? entry.find("filePath") : entry.end();
            if (entry.is_object() && file != entry.end() && file->is_string()) paths.push_back(file->get<std::string>());
        }
    }
    return paths;
}

toolport::Tool lumafin_tool(const char* name, const char* description, json schema, fleet::Builder build,
                            Inputs inputs = nullptr) {
    // With an inputs function the builder goes through inputs_checked; without one it becomes a
    // plain program handler.
    auto handler = inputs ? inputs_checked(std::move(build), inputs) : fleet::program_handler(std::move(build));
    return toolport::Tool(name, description, std::move(schema), std::move(handler));
}

}  // namespace

// The empty schema matches lumafin_status_call, which reads no arguments.
toolport::Tool tool_lumafin_status() {
    return lumafin_tool(
        "lumafin_status",
        "Which Lumafin video suites are available right now: studio (generation, storyboard renders) and editor "
        "(timeline compose, clip edits). Call before other lumafin_* tools; a down suite includes the app-launch "
        "hint.",
        toolport::schema({}), lumafin_status_call);
}

toolport::Tool tool_lumafin_gallery() {
    return lumafin_tool(
        "lumafin_gallery",
        "List Lumafin Gallery assets (ids + absolute paths) — source material for lumafin_render (source_asset_id) "
        "and lumafin_edit (gallery_id).",
        toolport::schema(gallery_params), lumafin_gallery_call);
}

toolport::Tool tool_lumafin_import() {
    return lumafin_tool(
        "lumafin_import",
        "Copy external media files into the Lumafin Gallery (originals untouched) and get asset ids back — the way "
        "to bring real footage/photos into lumafin_render storyboards.",
        toolport::schema(import_params), lumafin_import_call, import_inputs);
}

toolport::Tool tool_lumafin_edit() {
    return lumafin_tool(
        "lumafin_edit",
        "Edit one video file on the Mac (Lumafin editor): trim, speed 0.25–4.0 (pitch-corrected), free-positioned "
        "text overlays. Source = absolute file path OR gallery_id from a previous render. Returns the new absolute "
        "mp4 path.",
        toolport::schema(edit_params), lumafin_edit_call, edit_input);
}

toolport::Tool tool_lumafin_compose() {
    return lumafin_tool(
        "lumafin_compose",
        "Compose an MP4 from an explicit clip timeline (Lumafin editor render_video): {clips:[{filePath, durationMs, "
        "transitionMs, ...}], audioTracks:[{filePath, volume, isVoice, fadeInMs/fadeOutMs}], aspect "
        "'9:16'|'16:9'|'1:1' (fills width/height), ducking:true lowers music under voice tracks. Ken Burns on "
        "stills, baked captions. Returns the absolute mp4 path.",
        toolport::schema(compose_params), lumafin_compose_call, timeline_inputs);
}

// Wrapped in fleet::acting and given no inputs function, so no storyboard path is listed for
// checking.
toolport::Tool tool_lumafin_render() {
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
        toolport::schema(render_params), fleet::acting(lumafin_render_call));
}

toolport::Tool tool_lumafin_project_list() {
    return lumafin_tool(
        "lumafin_project_list",
        "List the saved, resumable VIDEO projects on the Mac — storyboard documents in Lumafin's Assemble editor, "
        "most-recently-updated first: id, name, shot count, aspect and the path of each one's last render. (NOT code "
        "repos: for those see project_list.) Use an id with lumafin_render {project} to re-render, or "
        "lumafin_project_open to hand it to the human.",
        toolport::schema({}), lumafin_project_list_call);
}

// Also wrapped in fleet::acting; opening changes what the app shows.
toolport::Tool tool_lumafin_project_open() {
    return lumafin_tool(
        "lumafin_project_open",
        "Open a saved VIDEO project in the Mac app's Assemble editor so the human can review and hand-edit it — "
        "stages the storyboard and navigates Framewell to the Assemble tab. Takes the project's id (from "
        "lumafin_project_save/lumafin_project_list) or its name. Whatever project was open is saved first, so "
        "nothing in flight is lost.",
        toolport::schema(open_params), fleet::acting(lumafin_project_open_call));
}

// Wrapped in fleet::acting with no inputs check; the storyboard goes on standard input.
toolport::Tool tool_lumafin_project_save() {
    return lumafin_tool(
        "lumafin_project_save",
        "Create or update a NAMED, resumable VIDEO project on the Mac — a storyboard document in Lumafin's Assemble "
        "editor. (NOT a code repo: for those see project_list / project_brief.) Upserts by name, so saving the same "
        "name again UPDATES that project instead of duplicating it and you can build a video section by section "
        "across turns. Returns the project id. The project persists on disk, survives app restarts, and the human can "
        "open it in Assemble and hand-edit it at any point. storyboard is the same VideoStoryboard object "
        "lumafin_render takes. Render it with lumafin_render {project: <id>}.",
        toolport::schema(save_params), fleet::acting(lumafin_project_save_call));
}

}  // namespace media
