// wendle vexa media new and wendle qwencloud image|video|speech|task. No
// provider is reached: each generation writes placeholder files (see
// placeholders.hpp) and the JSON answers carry a "standin" note (vexa's as
// {"files": [...], "standin": …} instead of the bare array of paths);
// qwencloud video tasks are kept in qwencloud/tasks.jsonl until polled.
#include <algorithm>

#include "common/args.hpp"
#include "wendle/commands.hpp"
#include "wendle/placeholders.hpp"

namespace standin::wendle {

namespace {

// These are the kinds media new accepts, matched exactly, so "Image" is refused.
const std::string_view media_kinds[] = {"image", "video", "music", "speech"};
constexpr std::string_view not_generated =
    "nothing was generated or billed: the wendle stand-in wrote placeholder files";

// The tasks file is an append-only log. Each change of a task appends a new record, and readers
// take the last record for an id as its state.
fs::path tasks_file(const Context& context) { return context.home / "qwencloud" / "tasks.jsonl"; }

// Writes `count` placeholders and returns their paths as a JSON array.
toolport::expected<json, Reply> placeholders(const Context& context, std::string_view command, PlaceholderRequest request,
                                        int count) {
    // Stops at the first failed write. Placeholders already written stay on disk, but their paths
    // are not returned.
    json paths = json::array();
    for (int i = 0; i < count; ++i) {
        auto file = write_placeholder(context, request);
        if (!file) return toolport::unexpected(fail(std::string(command) + ": " + file.error()));
        paths.push_back(file->string());
    }
    return paths;
}

// An absent option means 1. A value that is not a whole number or lies outside 1 to `largest`
// gives nullopt: with largest 8, "--count 9" and "--count 0" are both refused.
std::optional<int> count_option(const Parsed& parsed, std::string_view option, int largest) {
    auto text = parsed.value(option);
    if (!text) return 1;
    auto number = integer(*text);
    if (!number || *number < 1 || *number > largest) return std::nullopt;
    return static_cast<int>(*number);
}

Reply media_new(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle vexa media new";
    auto parsed =
        parse_for(command, args, {.values = {"--kind", "--count", "--size"}, .flags = {"--json"}, .leading = 1});
    if (!parsed) return parsed.error();
    if (parsed->positional.size() != 1 || toolport::trim(parsed->positional[0]).empty()) {
        return usage_error(command, "usage: vexa media new PROMPT [--kind K] [--count N] [--size WxH] [--json]");
    }
    // With no --kind, an image is made.
    const std::string kind = parsed->value("--kind").value_or("image");
    if (std::find(std::begin(media_kinds), std::end(media_kinds), kind) == std::end(media_kinds)) {
        return usage_error(command, "unknown kind '" + kind + "' (image, video, music, speech)");
    }
    const auto count = count_option(*parsed, "--count", 8);
    if (!count) return usage_error(command, "--count must be a whole number from 1 to 8");
    PlaceholderRequest request{kind, "vexa", parsed->positional[0]};
    if (auto size = parsed->value("--size")) {
        auto read = image_size(*size);
        if (!read) return usage_error(command, "--size must be WxH, e.g. 1024x1024");
        std::tie(request.width, request.height) = fit(*read, 256);
    }
    // Only images honor --count; every other kind writes exactly one placeholder, even with
    // --count 4.
    auto paths = placeholders(context, command, request, kind == "image" ? *count : 1);
    if (!paths) return paths.error();
    // The answer a real gateway gives is the bare array of paths, which the
    // server wraps as {"files": [...]}. This one is that object already, with
    // the note beside it, so that the caller sees that nothing was generated.
    json answer = {{"files", std::move(*paths)}, {"standin", not_generated}};
    return ok_json(answer, parsed->flag("--json"));
}

Reply vexa_media(const Context& context, Argv args) {
    static const Subcommand table[] = {{"new", media_new}};
    return dispatch(context, args, "wendle vexa media", table);
}

json generated(const json& paths, std::string_view request_id) {
    return {{"paths", paths},
            {"host", "standin"},
            {"request_id", request_id},
            {"usage", {{"billed", 0}}},
            {"standin", not_generated}};
}

// Exactly one non-blank argument is required. Whitespace-only text and extra arguments both get
// the usage message built from `what`.
toolport::expected<std::string, Reply> primary(std::string_view command, const Parsed& parsed, std::string_view what) {
    if (parsed.positional.size() != 1 || toolport::trim(parsed.positional[0]).empty()) {
        return toolport::unexpected(usage_error(command, "usage: " + std::string(what)));
    }
    return parsed.positional[0];
}

Reply image(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle qwencloud image";
    auto parsed =
        parse_for(command, args,
                  {.values = {"--model", "--size", "--n", "--edit", "--negative"}, .flags = {"--json"}, .leading = 1});
    if (!parsed) return parsed.error();
    auto prompt = primary(command, *parsed, "qwencloud image PROMPT [--model M] [--size W*H] [--n N] [--edit PATH]…");
    if (!prompt) return prompt.error();
    const auto count = count_option(*parsed, "--n", 6);
    if (!count) return usage_error(command, "--n must be a whole number from 1 to 6");
    // Every --edit input must be an existing regular file, and all are checked before any
    // placeholder is written.
    for (const std::string& input : parsed->values("--edit")) {
        std::error_code error;
        if (!fs::is_regular_file(input, error))
            return fail(std::string(command) + ": edit input '" + input + "' is not a file");
    }
    PlaceholderRequest request{"image", "qwencloud", *prompt};
    if (auto size = parsed->value("--size")) {
        auto read = image_size(*size);
        if (!read) return usage_error(command, "--size must be W*H, e.g. 1328*1328");
        std::tie(request.width, request.height) = fit(*read, 256);
    }
    auto paths = placeholders(context, command, request, *count);
    if (!paths) return paths.error();
    return ok_json(generated(*paths, new_id("standin")), parsed->flag("--json"));
}

Reply speech(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle qwencloud speech";
    auto parsed =
        parse_for(command, args, {.values = {"--model", "--voice", "--language"}, .flags = {"--json"}, .leading = 1});
    if (!parsed) return parsed.error();
    auto text = primary(command, *parsed, "qwencloud speech TEXT [--model M] [--voice V] [--language L]");
    if (!text) return text.error();
    auto paths = placeholders(context, command, PlaceholderRequest{"speech", "qwencloud", *text}, 1);
    if (!paths) return paths.error();
    return ok_json(generated(*paths, new_id("standin")), parsed->flag("--json"));
}

// A finished task: its placeholder written, the record of it appended.
toolport::expected<json, Reply> finish_task(const Context& context, std::string_view command, const json& task) {
    // The placeholder is described by the prompt kept in the task record; a record with no prompt
    // yields an empty description.
    auto paths = placeholders(context, command, PlaceholderRequest{"video", "qwencloud", task.value("prompt", "")}, 1);
    if (!paths) return toolport::unexpected(paths.error());
    json done = {{"task_id", task.value("task_id", "")},
                 {"task_status", "SUCCEEDED"},
                 {"paths", *paths},
                 {"at", stamp(context)}};
    // The SUCCEEDED record is appended before the answer is built, so a later poll finds it as the
    // latest record and returns the same paths without writing again.
    if (auto appended = append_line(tasks_file(context), dump(done)); !appended) {
        return toolport::unexpected(fail(std::string(command) + ": " + appended.error()));
    }
    // usage and standin are added only after the record is written, and at is removed, so the
    // answer and the stored record differ in these keys.
    done["usage"] = {{"billed", 0}};
    done["standin"] = not_generated;
    done.erase("at");
    return done;
}

Reply video(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle qwencloud video";
    auto parsed = parse_for(command, args,
                            {.values = {"--model", "--image", "--duration", "--size", "--resolution", "--ratio"},
                             .flags = {"--json", "--wait"},
                             .leading = 1});
    if (!parsed) return parsed.error();
    auto prompt = primary(command, *parsed, "qwencloud video PROMPT [--model M] [--image I] [--duration S] … [--wait]");
    if (!prompt) return prompt.error();
    // The PENDING record is appended first. With --wait, the SUCCEEDED record follows at once, so
    // the file always holds both states for the task.
    json task = {
        {"task_id", new_id("standin-task")}, {"task_status", "PENDING"}, {"prompt", *prompt}, {"at", stamp(context)}};
    if (auto appended = append_line(tasks_file(context), dump(task)); !appended) {
        return fail(std::string(command) + ": " + appended.error());
    }
    if (parsed->flag("--wait")) {
        auto done = finish_task(context, command, task);
        if (!done) return done.error();
        return ok_json(*done, parsed->flag("--json"));
    }
    // resume spells out the poll command for this task id, which writes the placeholder when it
    // runs.
    json answer = {{"task_id", task["task_id"]},
                   {"task_status", "PENDING"},
                   {"host", "standin"},
                   {"resume", "wendle qwencloud task " + task["task_id"].get<std::string>() + " --json"},
                   {"standin", "nothing was submitted to DashScope; polling the task writes a placeholder"}};
    return ok_json(answer, parsed->flag("--json"));
}

Reply task(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle qwencloud task";
    auto parsed = parse_for(command, args, {.values = {"--host"}, .flags = {"--json", "--wait"}, .leading = 1});
    if (!parsed) return parsed.error();
    auto id = primary(command, *parsed, "qwencloud task TASK_ID [--wait] [--host H]");
    if (!id) return id.error();
    // Two polls of a pending task must not both finish it.
    FileLock lock(tasks_file(context));
    std::optional<json> latest;
    for (json& record : read_json_lines(tasks_file(context))) {
        // Later records replace earlier ones, so `latest` is the task's current state. The given
        // id is trimmed before comparing, so " id " still matches.
        if (record.is_object() && record.value("task_id", "") == toolport::trim(*id)) latest = std::move(record);
    }
    if (!latest)
        return fail("no qwencloud task '" + toolport::trim(*id) + "' (stand-in tasks: " + tasks_file(context).string() +
                    ")");
    // A finished task is answered from its stored record, with no new placeholder.
    if (latest->value("task_status", "") == "SUCCEEDED") {
        json answer = {{"task_id", (*latest)["task_id"]},
                       {"task_status", "SUCCEEDED"},
                       {"paths", (*latest)["paths"]},
                       {"usage", {{"billed", 0}}},
                       {"standin", not_generated}};
        return ok_json(answer, parsed->flag("--json"));
    }
    // Any status other than SUCCEEDED, pending included, is finished now under the lock, so a
    // second poll sees SUCCEEDED.
    auto done = finish_task(context, command, *latest);
    if (!done) return done.error();
    return ok_json(*done, parsed->flag("--json"));
}

}  // namespace

Reply vexa(const Context& context, Argv args) {
    static const Subcommand table[] = {{"media", vexa_media}};
    return dispatch(context, args, "wendle vexa", table);
}

Reply qwencloud(const Context& context, Argv args) {
    static const Subcommand table[] = {{"image", image}, {"video", video}, {"speech", speech}, {"task", task}};
    return dispatch(context, args, "wendle qwencloud", table);
}

}  // namespace standin::wendle
