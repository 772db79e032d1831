/*
 * Builds command lines of the form "qwencloud OPERATION … --json" for the image, video, speech and
 * task tools, and registers those tools. Each builder takes its required text as a positional word
 * and maps the optional arguments to flags. None of them uses standard input. Video and task
 * switch to the longer wait limit when "wait" is true and add "--wait" to the line. Image and
 * video list their local input paths through inputs_checked; speech and task are wrapped in
 * fleet::acting and given a plain program handler.
 */
#include "media/qwencloud.hpp"

#include "media/inputs.hpp"


namespace media {

using toolport::json;
using toolport::ToolOutput;

// The operation is the second word, so "image" gives qwencloud image.
fleet::CommandLine qwencloud_line(std::string_view operation) {
    return fleet::CommandLine(fleet::companion, {"qwencloud", operation});
}

// "--json" is appended last, and the call never takes standard input.
fleet::Built qwencloud_call(fleet::CommandLine line, long limit_seconds) {
    line.word("--json");
    return fleet::call_of(std::move(line), std::nullopt, limit_seconds);
}

namespace {

namespace arg = toolport::arg;

// n must fall within 1..6; each "edit" path both switches the operation to edit and is listed for
// checking.
const toolport::Params image_params{
    arg::text("prompt").needed(),
    arg::text("model", "default qwen-image-2.0; `wendle qwencloud models --kind image` is the catalog"),
    arg::text("size", "WxH with '*', e.g. 1328*1328"),
    arg::integer("n").range(1, 6),
    arg::list("edit", toolport::Type::string,
              "input image file path(s) on this machine — switches to edit/fusion (model defaults to "
              "qwen-image-2.0-pro)"),
    arg::text("negative_prompt"),
};

// duration is bounded to 1..60 here, while the narrower per-model limits are left to the
// companion.
const toolport::Params video_params{
    arg::text("prompt").needed(),
    arg::text("model",
              "default wan2.1-t2v-turbo (cheap); wan2.6-t2v is the flagship; --image switches to i2v defaults"),
    arg::text("image", "first-frame image (path or URL) — switches to image-to-video"),
    arg::integer("duration", "seconds; wan2.6 takes 2-15, others are fixed per model")
        .range(1, 60)
        .stating(toolport::Stated::none),
    arg::text("size", "wan models: WxH, e.g. 1280*720"),
    arg::text("resolution", "happyhorse models: 480P|720P|1080P"),
    arg::text("ratio", "happyhorse models: 16:9|9:16|1:1|4:3|3:4|4:5"),
    arg::boolean("wait", "default false; true blocks until done (up to 10 min)"),
};

const toolport::Params speech_params{
    arg::text("text").needed(),
    arg::text("model", "default qwen3-tts-flash; qwen3-tts-instruct-flash adds instruction control"),
    arg::text("voice", "Cherry (default), Serena, Ethan, Chelsie, Momo, Vivian, Moon, Maia, Kai, …"),
    arg::text("language", "Auto (default) | Chinese | English | … — naming a single-language text improves quality"),
};

// host selects where the task is looked up; the task_id alone does not determine it.
const toolport::Params task_params{
    arg::text("task_id").needed(),
    arg::boolean("wait", "default false"),
    arg::text("host", "intl (default) | asia"),
};

// The edit image paths, listed as the input files for inputs_checked.
std::vector<std::string> edit_inputs(const json& args) { return toolport::Arguments(image_params, args).strings("edit"); }

// The single first-frame image, when given, is the only input listed; a video with no image lists
// none.
std::vector<std::string> image_input(const json& args) {
    auto image = toolport::Arguments(video_params, args).text("image");
    return image ? std::vector<std::string>{std::move(*image)} : std::vector<std::string>{};
}

}  // namespace

fleet::Built qwencloud_image_call(const json& args) {
    const toolport::Arguments in(image_params, args);
    // required_text yields either the text or a ready refusal, which is returned unchanged before
    // anything else is read.
    auto prompt = in.required_text("prompt");
    if (!prompt) return toolport::unexpected(prompt.error());
    auto line = qwencloud_line("image");
    line.text("prompt", std::move(*prompt));
    fleet::add_string(line, in, "model", "--model");
    fleet::add_string(line, in, "size", "--size");
    fleet::add_integer(line, in, "n", "--n");
    // Each edit path becomes its own --edit option, in the order given.
    for (auto& path : in.strings("edit")) line.option("--edit", "an item of edit", std::move(path));
    // negative_prompt is passed under the shorter flag --negative.
    fleet::add_string(line, in, "negative_prompt", "--negative");
    return qwencloud_call(std::move(line), qwencloud_image_limit_seconds);
}

fleet::Built qwencloud_video_call(const json& args) {
    const toolport::Arguments in(video_params, args);
    auto prompt = in.required_text("prompt");
    if (!prompt) return toolport::unexpected(prompt.error());
    auto line = qwencloud_line("video");
    line.text("prompt", std::move(*prompt));
    fleet::add_string(line, in, "model", "--model");
    fleet::add_string(line, in, "image", "--image");
    fleet::add_integer(line, in, "duration", "--duration");
    fleet::add_string(line, in, "size", "--size");
    fleet::add_string(line, in, "resolution", "--resolution");
    fleet::add_string(line, in, "ratio", "--ratio");
    // The flag is read once and drives both the line and the limit: wait true gives "--wait" and
    // 660 s, false gives 90 s.
    const bool wait = in.flag("wait");
    if (wait) line.word("--wait");
    return qwencloud_call(std::move(line), wait ? qwencloud_wait_limit_seconds : qwencloud_submit_limit_seconds);
}

fleet::Built qwencloud_speech_call(const json& args) {
    const toolport::Arguments in(speech_params, args);
    auto text = in.required_text("text");
    if (!text) return toolport::unexpected(text.error());
    auto line = qwencloud_line("speech");
    line.text("text", std::move(*text));
    fleet::add_string(line, in, "model", "--model");
    fleet::add_string(line, in, "voice", "--voice");
    fleet::add_string(line, in, "language", "--language");
    return qwencloud_call(std::move(line), qwencloud_speech_limit_seconds);
}

fleet::Built qwencloud_task_call(const json& args) {
    const toolport::Arguments in(task_params, args);
    auto task_id = in.required_text("task_id");
    if (!task_id) return toolport::unexpected(task_id.error());
    auto line = qwencloud_line("task");
    line.text("task_id", std::move(*task_id));
    // Waiting gives 660 s, while a single status check gives 60 s.
    const bool wait = in.flag("wait");
    if (wait) line.word("--wait");
    fleet::add_string(line, in, "host", "--host");
    return qwencloud_call(std::move(line), wait ? qwencloud_wait_limit_seconds : qwencloud_poll_limit_seconds);
}

// The image builder is checked through inputs_checked on its edit paths, with no acting wrapper.
toolport::Tool tool_qwencloud_image() {
    return toolport::Tool(
        "qwencloud_image",
        "Generate images with the operator's OWN DashScope key via wendle qwencloud — prompt in → saved gallery "
        "path(s) out (~/Pictures/generated, qwc- prefix). Synchronous: answers within ~4 minutes. Costs real money "
        "per call: one considered prompt beats three speculative ones; ask for several candidates with n instead of "
        "re-rolling. Returns {\"paths\": [...], \"host\", \"request_id\", \"usage\"}.",
        toolport::schema(image_params), inputs_checked(qwencloud_image_call, edit_inputs));
}

toolport::Tool tool_qwencloud_video() {
    return toolport::Tool(
        "qwencloud_video",
        "Submit a video task with the operator's OWN DashScope key via wendle qwencloud. DEFAULT IS SUBMIT-ONLY: "
        "returns {\"task_id\", \"task_status\", \"host\", \"resume\"} immediately — videos take 1–10 minutes, so poll "
        "qwencloud_task with the task_id (call it again until SUCCEEDED; it downloads the mp4 into the gallery at the "
        "end). Costs real money per submission: confirm intent before calling. Pass wait=true only when you can "
        "genuinely block ~10 minutes.",
        toolport::schema(video_params), inputs_checked(qwencloud_video_call, image_input));
}

// Speech has no input files, so it goes straight to a program handler.
toolport::Tool tool_qwencloud_speech() {
    return toolport::Tool(
        "qwencloud_speech",
        "Synthesize speech with the operator's OWN DashScope key via wendle qwencloud — text in → saved wav path out "
        "(~/Pictures/generated, qwc- prefix). Synchronous; answers within a couple of minutes. Returns {\"paths\": "
        "[...], \"host\", \"request_id\", \"usage\"}.",
        toolport::schema(speech_params), fleet::program_handler(fleet::acting(qwencloud_speech_call)));
}

toolport::Tool tool_qwencloud_task() {
    return toolport::Tool(
        "qwencloud_task",
        "Inspect or poll a wendle qwencloud task (video submissions answer with the task_id). Without wait: one "
        "status check — call again while PENDING/RUNNING (15s+ apart). With wait=true: polls until terminal (up to "
        "10 min) and, on SUCCEEDED, downloads the artifact into the gallery — returns {\"task_id\", \"task_status\", "
        "\"paths\", \"usage\"}. Tasks are HOST-SCOPED: poll on the host the submit named.",
        toolport::schema(task_params), fleet::program_handler(fleet::acting(qwencloud_task_call)));
}

}  // namespace media
