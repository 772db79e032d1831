// wendle lumafin: the video suite's Gallery (lumafin/gallery.jsonl, imported
// files copied to lumafin/gallery/) and its saved storyboard projects
// (lumafin/projects/{id}.json) under the fleet home. There is no studio or
// editor behind the stand-in: renders, compositions and edits write a text
// placeholder describing the work, and the answers say so.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "common/args.hpp"
#include "common/text.hpp"
#include "wendle/commands.hpp"
#include "wendle/placeholders.hpp"

namespace standin::wendle {

namespace {

// This note becomes the "standin" field of every answer built by made, so each edit, compose and
// render says that only text was written.
constexpr std::string_view no_suite =
    "no Lumafin app on this machine: the wendle stand-in wrote a text placeholder describing the work, not a video";

fs::path suite_dir(const Context& context) { return context.home / "lumafin"; }
fs::path gallery_file(const Context& context) { return suite_dir(context) / "gallery.jsonl"; }
fs::path projects_folder(const Context& context) { return suite_dir(context) / "projects"; }
// The project's id is the file stem. projects() finds projects by the ".json" extension, so an id
// must not add another extension.
fs::path project_file(const Context& context, const std::string& id) {
    return projects_folder(context) / (id + ".json");
}
// The lock of every change to the saved projects: an upsert by name reads
// them all, so one lock covers the folder.
fs::path projects_lock(const Context& context) { return projects_folder(context) / "projects"; }

// Nothing is read from disk: studio and editor both get the same unavailable object, whatever is
// stored under the home.
Reply status(const Context&, Argv args) {
    auto parsed = parse_for("wendle lumafin status", args, {.flags = {"--json"}});
    if (!parsed) return parsed.error();
    const json down = {{"available", false},
                       {"hint", "the Lumafin app cannot run here (wendle stand-in); renders write text placeholders"}};
    return ok_json(json{{"studio", down}, {"editor", down}}, parsed->flag("--json"));
}

// The extension is lowercased before matching, so "CLIP.MOV" counts as video. Anything not in
// either list, including no extension at all, falls through to "audio".
std::string type_of(const fs::path& file) {
    const std::string extension = lower(file.extension().string());
    for (std::string_view image : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".heic"}) {
        if (extension == image) return "image";
    }
    for (std::string_view video : {".mp4", ".mov", ".m4v", ".webm"}) {
        if (extension == video) return "video";
    }
    return "audio";
}

// Lines that parse to anything other than a JSON object are dropped. The rest keep their file
// order, which is append order, so the oldest comes first.
std::vector<json> assets(const Context& context) {
    std::vector<json> found;
    for (json& asset : read_json_lines(gallery_file(context))) {
        if (asset.is_object()) found.push_back(std::move(asset));
    }
    return found;
}

Reply gallery(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle lumafin gallery";
    auto parsed = parse_for(command, args, {.values = {"--type", "--limit"}, .flags = {"--json"}});
    if (!parsed) return parsed.error();
    // With no --limit, up to 50 assets are listed. Zero, negatives and non-numbers are refused
    // before the gallery is read.
    std::int64_t limit = 50;
    if (auto text = parsed->value("--limit")) {
        auto number = integer(*text);
        if (!number || *number < 1) return usage_error(command, "--limit must be a whole number of at least 1");
        limit = *number;
    }
    auto all = assets(context);
    // Reversing the append order puts the newest asset first, so the limit keeps the most recent
    // ones.
    std::reverse(all.begin(), all.end());  // newest first
    json listed = json::array();
    for (json& asset : all) {
        // The type filter runs before the limit check, so the limit counts matching assets only.
        // With --type image --limit 2, the two newest images come back even when newer videos sit
        // ahead of them.
        if (parsed->value("--type") && asset.value("type", "") != *parsed->value("--type")) continue;
        if (static_cast<std::int64_t>(listed.size()) >= limit) break;
        listed.push_back(std::move(asset));
    }
    json answer = {{"assets", std::move(listed)},
                   {"standin", "the gallery is a folder under the fleet home; no Lumafin app runs here"}};
    return ok_json(answer, parsed->flag("--json"));
}

// Any id or at the caller put in the asset is overwritten. The returned asset is the same one that
// was appended, with those two fields set.
Result<json> add_asset(const Context& context, json asset) {
    asset["id"] = new_id("asset");
    asset["at"] = stamp(context);
    if (auto appended = append_line(gallery_file(context), dump(asset)); !appended)
        return toolport::unexpected(appended.error());
    return asset;
}

Reply import(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle lumafin import";
    auto parsed = parse_for(command, args, {.values = {"--type", "--note"}, .flags = {"--json"}});
    if (!parsed) return parsed.error();
    if (parsed->positional.empty()) return usage_error(command, "usage: lumafin import PATH… [--type T] [--note N]");
    std::vector<std::string> unusable;
    // Every path is checked before anything is copied, so one relative path or missing file
    // refuses the whole import and leaves the gallery untouched.
    for (const std::string& path : parsed->positional) {
        std::error_code error;
        if (!fs::path(path).is_absolute() || !fs::is_regular_file(path, error)) unusable.push_back(path);
    }
    if (!unusable.empty()) {
        return fail(std::string(command) + ": not absolute paths of files: " + join(unusable, ", ") +
                    "; nothing imported");
    }
    json imported = json::array();
    for (const std::string& path : parsed->positional) {
        // The fresh id in front of the filename keeps two imports of the same file, or of
        // different files with one name, from landing on the same copy.
        const fs::path copy =
            suite_dir(context) / "gallery" / (new_id("import") + "-" + fs::path(path).filename().string());
        std::error_code error;
        fs::create_directories(copy.parent_path(), error);
        // The error-code overload clears `error` on success, so only the copy's outcome is tested.
        // A folder that could not be made shows up as a failed copy.
        fs::copy_file(path, copy, error);
        // Files copied and added earlier in the loop stay in the gallery when a later copy fails.
        if (error) return fail(std::string(command) + ": cannot copy " + path + ": " + error.message());
        json asset = {{"path", fs::absolute(copy).string()},
                      {"source", path},
                      {"type", parsed->value("--type").value_or(type_of(path))}};
        // An absent note is stored as null rather than left out, so every imported asset carries
        // the key.
        asset["note"] = parsed->value("--note") ? json(*parsed->value("--note")) : json(nullptr);
        auto added = add_asset(context, std::move(asset));
        if (!added) return fail(std::string(command) + ": " + added.error());
        imported.push_back(*added);
    }
    return ok_json(json{{"assets", imported}}, parsed->flag("--json"));
}

// The placeholder for a piece of suite work, added to the gallery.
Reply made(const Context& context, std::string_view command, const std::string& description, bool as_json,
           json extra = json::object()) {
    // Writes the placeholder, then records it in the gallery as a video placeholder. Keys path,
    // gallery_id and standin in `extra` are overwritten; any other keys pass through to the
    // answer.
    auto file = write_placeholder(context, PlaceholderRequest{"video", "lumafin", description});
    if (!file) return fail(std::string(command) + ": " + file.error());
    auto asset = add_asset(context, json{{"path", file->string()}, {"type", "video"}, {"placeholder", true}});
    if (!asset) return fail(std::string(command) + ": " + asset.error());
    extra["path"] = file->string();
    extra["gallery_id"] = (*asset)["id"];
    extra["standin"] = no_suite;
    return ok_json(extra, as_json);
}

// Parsing with exceptions off turns bad JSON into a discarded value, which fails the object test
// just as an array or a number does. Every malformed input therefore gets the same message.
toolport::expected<json, Reply> document_on_stdin(const Context& context, std::string_view command, std::string_view what) {
    json document = json::parse(context.read_input(), nullptr, false);
    if (!document.is_object()) {
        return toolport::unexpected(
            fail(std::string(command) + ": standard input must hold the " + std::string(what) + " as one JSON object"));
    }
    return document;
}

Reply edit(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle lumafin edit";
    auto parsed =
        parse_for(command, args,
                  {.values = {"--gallery-id", "--trim-start", "--trim-end", "--speed", "--overlay", "--label"},
                   .flags = {"--json"}});
    if (!parsed) return parsed.error();
    std::string source;
    // Exactly one of two sources is accepted: a single file argument, or --gallery-id with no
    // argument. Giving both, neither, or two files hits the usage branch.
    if (parsed->positional.size() == 1) {
        source = parsed->positional[0];
        std::error_code error;
        if (!fs::is_regular_file(source, error)) return fail(std::string(command) + ": no file at '" + source + "'");
    } else if (auto id = parsed->value("--gallery-id"); id && parsed->positional.empty()) {
        const auto all = assets(context);
        auto found = std::find_if(all.begin(), all.end(), [&](const json& a) { return a.value("id", "") == *id; });
        if (found == all.end()) return fail(std::string(command) + ": no gallery asset '" + *id + "'");
        // A gallery path is taken as stored, without checking that the file is still there.
        source = found->value("path", "");
    } else {
        return usage_error(command,
                           "usage: lumafin edit FILE|--gallery-id ID [--trim-start MS] [--trim-end MS] "
                           "[--speed X] [--overlay JSON]… [--label L]");
    }
    std::string description = "edit of " + source;
    if (auto speed = parsed->value("--speed")) {
        // The speed must parse as a number in 0.25 to 4.0, bounds included; 4.0 passes and 4.01
        // fails. The text as typed goes into the description.
        auto value = number(*speed);
        if (!value || *value < 0.25 || *value > 4.0)
            return fail(std::string(command) + ": --speed must be 0.25 to 4.0");
        description += ", speed " + *speed;
    }
    for (const char* trim : {"--trim-start", "--trim-end"}) {
        auto value = parsed->value(trim);
        // Each trim that is given must be a whole number of at least 0; the two trims are checked
        // separately.
        if (value && (!integer(*value) || *integer(*value) < 0)) {
            return fail(std::string(command) + ": " + trim + " must be whole milliseconds");
        }
        if (value) description += std::string(", ") + trim + " " + *value;
    }
    // --overlay can repeat. Each one must parse as a JSON object, and its raw text is appended to
    // the description in the order given.
    for (const std::string& overlay : parsed->values("--overlay")) {
        if (!json::parse(overlay, nullptr, false).is_object()) {
            return fail(std::string(command) + ": an overlay must be a JSON object, not " + overlay);
        }
        description += ", overlay " + overlay;
    }
    return made(context, command, description, parsed->flag("--json"));
}

// Why the timeline cannot be composed from files on this machine: a clip or
// an audio track without a filePath, or naming no file (as an edit of a
// missing file is refused); empty when every source is there.
std::string missing_source(const json& timeline) {
    // Clips are checked before audio tracks, and the first problem is returned. A list that is
    // absent or not an array is skipped, so a timeline without audioTracks passes. Entries are
    // counted from 1: a bad third clip reads "clip 3 has no filePath".
    for (const auto& [list, what] : {std::pair{"clips", "clip"}, std::pair{"audioTracks", "audio track"}}) {
        const auto entries = timeline.find(list);
        if (entries == timeline.end() || !entries->is_array()) continue;
        for (std::size_t n = 0; n < entries->size(); ++n) {
            const json& entry = (*entries)[n];
            const std::string which = std::string(what) + " " + std::to_string(n + 1);
            const auto file = entry.is_object() ? entry.find("filePath") : entry.end();
            if (!entry.is_object() || file == entry.end() || !file->is_string()) return which + " has no filePath";
            std::error_code error;
            const std::string source = file->get<std::string>();
            // Only the existence of a regular file is checked; its contents are not read.
            if (!fs::is_regular_file(source, error)) return "no file at '" + source + "' (" + which + ")";
        }
    }
    return "";
}

Reply compose(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle lumafin compose";
    auto parsed = parse_for(command, args, {.flags = {"--json"}});
    if (!parsed) return parsed.error();
    // The timeline has to come from standard input, so the sole argument must be "-".
    if (parsed->positional != std::vector<std::string>{"-"}) {
        return usage_error(command, "usage: lumafin compose - (the timeline JSON on standard input)");
    }
    auto timeline = document_on_stdin(context, command, "timeline");
    if (!timeline) return timeline.error();
    const auto clips = timeline->find("clips");
    // Clips are required and must be non-empty; audio tracks are optional.
    if (clips == timeline->end() || !clips->is_array() || clips->empty()) {
        return fail(std::string(command) + ": the timeline needs a non-empty clips array");
    }
    if (auto missing = missing_source(*timeline); !missing.empty()) return fail(std::string(command) + ": " + missing);
    // The description holds the clip count and the whole timeline, so the placeholder records
    // exactly what was asked for.
    return made(context, command, "composition of " + std::to_string(clips->size()) + " clips:\n" + dump(*timeline),
                parsed->flag("--json"));
}

// ---- saved projects

std::vector<json> projects(const Context& context) {
    // A missing folder gives an empty list, because the iterator error is kept in `error`. Files
    // that fail to read or hold a non-object are skipped silently.
    std::vector<json> found;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(projects_folder(context), error)) {
        if (item.path().extension() != ".json") continue;
        auto project = read_json(item.path(), nullptr);
        if (project && project->is_object()) found.push_back(std::move(*project));
    }
    // Sorted by updated_at compared as text, descending. A project with no updated_at sorts last.
    std::sort(found.begin(), found.end(),
              [](const json& a, const json& b) { return a.value("updated_at", "") > b.value("updated_at", ""); });
    return found;
}

// The key matches an id exactly, or a name without regard to case. The first match in the
// updated_at order wins, so among projects sharing a name the most recently stored one is
// returned. A key that is one project's id and another's name resolves to whichever was updated
// later.
std::optional<json> find_project(const Context& context, std::string_view key) {
    for (json& project : projects(context)) {
        if (project.value("id", "") == key || iequals(project.value("name", ""), key)) return std::move(project);
    }
    return std::nullopt;
}

// Writes the project (compact: a storyboard can nest deep, and indenting
// every level would multiply its size). The caller holds projects_lock.
Result<json> store_project(const Context& context, json project) {
    // Refreshing updated_at on every store moves the project to the front of projects(), and so to
    // the front of find_project's search.
    project["updated_at"] = stamp(context);
    // The project must hold a string id; get<std::string> throws on anything else.
    if (auto written = write_json(project_file(context, project["id"].get<std::string>()), project); !written) {
        return toolport::unexpected(written.error());
    }
    return project;
}

// Creates or updates (by id when given, else by name) the project.
toolport::expected<json, Reply> save_project(const Context& context, std::string_view command, const std::string& name,
                                        const json& storyboard, std::optional<std::string> id) {
    // The lock spans the lookup and the write, so two saves of one new name cannot both create a
    // project.
    FileLock lock(projects_lock(context));
    std::optional<json> existing = id ? find_project(context, *id) : find_project(context, name);
    // find_project also matches names, so an id lookup can return a project whose name equals the
    // key. Requiring the id to match exactly turns that case into an unknown-id failure instead of
    // updating the wrong project.
    if (id && (!existing || existing->value("id", "") != *id)) {
        return toolport::unexpected(fail(std::string(command) + ": no saved project with id '" + *id + "'"));
    }
    json project =
        existing.value_or(json{{"id", new_id("proj")}, {"created_at", stamp(context)}, {"last_render", nullptr}});
    project["name"] = name;
    project["storyboard"] = storyboard;
    auto stored = store_project(context, std::move(project));
    if (!stored) return toolport::unexpected(fail(std::string(command) + ": " + stored.error()));
    (*stored)["created"] = !existing;
    return *stored;
}

// Notes the render's path on the project, read afresh under the lock: a save
// made while the render ran is kept. A project removed meanwhile stays gone.
Result<void> record_render(const Context& context, const std::string& id, const std::string& path) {
    FileLock lock(projects_lock(context));
    const fs::path file = project_file(context, id);
    auto project = read_json(file, nullptr);
    if (!project) return toolport::unexpected(project.error());
    // A file that reads but holds no object is left unchanged, and the call still reports success.
    if (!project->is_object()) return {};
    (*project)["last_render"] = path;
    auto stored = store_project(context, std::move(*project));
    if (!stored) return toolport::unexpected(stored.error());
    return {};
}

json summary(const json& project) {
    // A project without a storyboard is summarized as empty: shots 0 and aspect null. shots counts
    // only when it is an array, and aspect is read only from an object storyboard.
    const json& storyboard = project.contains("storyboard") ? project["storyboard"] : json::object();
    const auto shots = storyboard.find("shots");
    return {{"id", project.value("id", "")},
            {"name", project.value("name", "")},
            {"shots", shots != storyboard.end() && shots->is_array() ? shots->size() : 0},
            {"aspect", storyboard.is_object() ? storyboard.value("aspect", json(nullptr)) : json(nullptr)},
            {"last_render", project.value("last_render", json(nullptr))},
            {"updated_at", project.value("updated_at", "")}};
}

// ---- renders

// The context with the clock read again, for what a render writes after its
// wait; without a wait the run's clock stands.
Context after_waiting(Context context, std::int64_t waited) {
    // The context is a copy, so the caller's clock is untouched. Only a positive wait replaces
    // `now` with the wall clock.
    if (waited > 0) context.now = static_cast<std::int64_t>(std::time(nullptr));
    return context;
}

// Waits as long as a render takes here (the context's render_seconds), then
// writes the placeholder; the answer says how long it took.
Reply rendered(const Context& context, std::string_view command, const std::string& description, bool as_json,
               json extra) {
    // A bad render_seconds setting fails before any waiting or writing.
    if (!context.render_seconds) return fail(std::string(command) + ": " + context.render_seconds.error());
    const std::int64_t seconds = *context.render_seconds;
    // The process blocks for the whole configured time; with 0 it returns at once.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    extra["took"] = "rendered in " + std::to_string(seconds) +
                    " s: the stand-in waits this long so that a long call is seen (WENDLE_STANDIN_RENDER_SECONDS "
                    "sets it)";
    // The gallery stamp is taken from the re-clocked context, so it reflects the time after the
    // wait.
    return made(after_waiting(context, seconds), command, description, as_json, std::move(extra));
}

Reply render(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle lumafin render";
    auto parsed = parse_for(command, args, {.values = {"--project", "--name"}, .flags = {"--json", "--draft"}});
    if (!parsed) return parsed.error();
    if (auto key = parsed->value("--project")) {
        auto project = find_project(context, *key);
        if (!project) return fail(std::string(command) + ": no saved project '" + *key + "'");
        const std::string id = project->value("id", "");
        Reply reply = rendered(context, command,
                               "render of project " + project->value("name", "") + ":\n" +
                                   dump((*project)["storyboard"]),
                               parsed->flag("--json"), json{{"project", id}});
        // A failed render returns without touching the project's last_render.
        if (reply.status != 0) return reply;
        // The placeholder path is read back out of the reply text. When that text is not a JSON
        // object, the recorded path is empty.
        const json answer = json::parse(reply.out, nullptr, false);
        const std::string path = answer.is_object() ? answer.value("path", "") : "";
        // The same re-clocking as the render gives the project's updated_at the time after the
        // wait.
        if (auto noted = record_render(after_waiting(context, context.render_seconds.value_or(0)), id, path);
            !noted) {
            return fail(std::string(command) + ": " + noted.error());
        }
        return reply;
    }
    if (parsed->positional != std::vector<std::string>{"-"}) {
        return usage_error(command,
                           "usage: lumafin render --project ID|NAME, or render - [--draft] [--name N] "
                           "(the storyboard JSON on standard input)");
    }
    auto storyboard = document_on_stdin(context, command, "storyboard");
    if (!storyboard) return storyboard.error();
    std::optional<json> saved;
    const auto name = parsed->value("--name");
    // A storyboard on standard input is saved as a project when --name or --draft is given.
    // Without --name, a draft is named "draft " followed by the stamp.
    if (name || parsed->flag("--draft")) {
        auto project =
            save_project(context, command, name.value_or("draft " + stamp(context)), *storyboard, std::nullopt);
        if (!project) return project.error();
        saved = *project;
    }
    // `saved` is always set here, because --draft forced the save above. A draft is saved but
    // never rendered.
    if (parsed->flag("--draft")) {
        json answer = {{"staged", false},
                       {"project", (*saved)["id"]},
                       {"standin", "no Lumafin app here to stage the draft in; the storyboard is saved as project '" +
                                       (*saved)["name"].get<std::string>() + "'"}};
        return ok_json(answer, parsed->flag("--json"));
    }
    // The answer names the project only when the storyboard was saved; an unnamed render stays out
    // of the saved projects.
    json extra = saved ? json{{"project", (*saved)["id"]}} : json::object();
    return rendered(context, command, "render of storyboard:\n" + dump(*storyboard), parsed->flag("--json"), extra);
}

Reply project_list(const Context& context, Argv args) {
    auto parsed = parse_for("wendle lumafin project list", args, {.flags = {"--json"}});
    if (!parsed) return parsed.error();
    json listed = json::array();
    for (const json& project : projects(context)) listed.push_back(summary(project));
    return ok_json(json{{"projects", listed}}, parsed->flag("--json"));
}

Reply project_open(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle lumafin project open";
    auto parsed = parse_for(command, args, {.flags = {"--json"}, .leading = 1});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 1) return usage_error(command, "usage: lumafin project open ID|NAME");
    auto project = find_project(context, parsed->positional[0]);
    if (!project) return fail(std::string(command) + ": no saved project '" + parsed->positional[0] + "'");
    json answer = summary(*project);
    answer["opened"] = false;
    answer["standin"] = "no Lumafin app here to open it in; the project is kept in " +
                        (projects_folder(context) / (project->value("id", "") + ".json")).string();
    return ok_json(answer, parsed->flag("--json"));
}

Reply project_save(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle lumafin project save";
    auto parsed = parse_for(command, args, {.values = {"--name", "--id"}, .flags = {"--json"}});
    if (!parsed) return parsed.error();
    const auto name = parsed->value("--name");
    // Both "-" and --name are required, since a save always names its project.
    if (parsed->positional != std::vector<std::string>{"-"} || !name) {
        return usage_error(command,
                           "usage: lumafin project save - --name NAME [--id ID] (storyboard on standard input)");
    }
    // A name that is empty or only whitespace is refused before standard input is read.
    if (toolport::trim(*name).empty()) return fail(std::string(command) + ": the name is blank");
    auto storyboard = document_on_stdin(context, command, "storyboard");
    if (!storyboard) return storyboard.error();
    // With --id, the save updates that project, renaming it to --name, and fails if no project has
    // that exact id. Without --id, it creates a project or replaces the one of that name.
    auto project = save_project(context, command, *name, *storyboard, parsed->value("--id"));
    if (!project) return project.error();
    json answer = summary(*project);
    // created comes from save_project and tells a new project from an update.
    answer["created"] = (*project)["created"];
    return ok_json(answer, parsed->flag("--json"));
}

Reply saved_projects(const Context& context, Argv args) {
    static const Subcommand table[] = {{"list", project_list}, {"open", project_open}, {"save", project_save}};
    return dispatch(context, args, "wendle lumafin project", table);
}

}  // namespace

Reply lumafin(const Context& context, Argv args) {
    static const Subcommand table[] = {
        {"status", status},   {"gallery", gallery}, {"import", import},         {"edit", edit},
        {"compose", compose}, {"render", render},   {"project", saved_projects}};
    return dispatch(context, args, "wendle lumafin", table);
}

}  // namespace standin::wendle
