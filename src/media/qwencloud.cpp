#include "media/qwencloud.hpp"

#include "fleet/schema.hpp"

namespace media {

using toolport::json;
using toolport::ToolOutput;

fleet::CommandLine qwencloud_line(std::string_view operation) {
    return fleet::CommandLine(fleet::companion, {"qwencloud", operation});
}

fleet::Built qwencloud_call(fleet::CommandLine line, long limit_seconds) {
    line.word("--json");
    return fleet::call_of(std::move(line), std::nullopt, limit_seconds);
}

fleet::Built qwencloud_image_call(const json& args) {
    auto prompt = toolport::required_str(args, "prompt");
    if (!prompt) return toolport::unexpected(prompt.error());
    auto line = qwencloud_line("image");
    line.text("prompt", std::move(*prompt));
    fleet::add_string(line, args, "model", "--model");
    fleet::add_string(line, args, "size", "--size");
    fleet::add_integer(line, args, "n", "--n", 1, 6);
    for (auto& path : fleet::string_items(args, "edit")) line.option("--edit", "an item of edit", std::move(path));
    fleet::add_string(line, args, "negative_prompt", "--negative");
    return qwencloud_call(std::move(line), qwencloud_image_limit_seconds);
}

fleet::Built qwencloud_video_call(const json& args) {
    auto prompt = toolport::required_str(args, "prompt");
    if (!prompt) return toolport::unexpected(prompt.error());
    auto line = qwencloud_line("video");
    line.text("prompt", std::move(*prompt));
    fleet::add_string(line, args, "model", "--model");
    fleet::add_string(line, args, "image", "--image");
    fleet::add_integer(line, args, "duration", "--duration", 1, 60);
    fleet::add_string(line, args, "size", "--size");
    fleet::add_string(line, args, "resolution", "--resolution");
    fleet::add_string(line, args, "ratio", "--ratio");
    const bool wait = toolport::flag(args, "wait");
    if (wait) line.word("--wait");
    return qwencloud_call(std::move(line), wait ? qwencloud_wait_limit_seconds : qwencloud_submit_limit_seconds);
}

fleet::Built qwencloud_speech_call(const json& args) {
    auto text = toolport::required_str(args, "text");
    if (!text) return toolport::unexpected(text.error());
    auto line = qwencloud_line("speech");
    line.text("text", std::move(*text));
    fleet::add_string(line, args, "model", "--model");
    fleet::add_string(line, args, "voice", "--voice");
    fleet::add_string(line, args, "language", "--language");
    return qwencloud_call(std::move(line), qwencloud_speech_limit_seconds);
}

fleet::Built qwencloud_task_call(const json& args) {
    auto task_id = toolport::required_str(args, "task_id");
    if (!task_id) return toolport::unexpected(task_id.error());
    auto line = qwencloud_line("task");
    line.text("task_id", std::move(*task_id));
    const bool wait = toolport::flag(args, "wait");
    if (wait) line.word("--wait");
    fleet::add_string(line, args, "host", "--host");
    return qwencloud_call(std::move(line), wait ? qwencloud_wait_limit_seconds : qwencloud_poll_limit_seconds);
}

toolport::Tool tool_qwencloud_image() {
    json schema = fleet::object_schema(
        {
            {"prompt", {{"type", "string"}}},
            {"model", fleet::property("string", "default qwen-image-2.0; `wendle qwencloud models --kind image` is the catalog")},
            {"size", fleet::property("string", "WxH with '*', e.g. 1328*1328")},
            {"n", {{"type", "integer"}, {"minimum", 1}, {"maximum", 6}}},
            {"edit",
             {{"type", "array"},
              {"items", {{"type", "string"}}},
              {"description",
               "input image file path(s) on this machine — switches to edit/fusion (model defaults to "
               "qwen-image-2.0-pro)"}}},
            {"negative_prompt", {{"type", "string"}}},
        },
        json::array({"prompt"}));
    return toolport::Tool(
        "qwencloud_image",
        "Generate images with the operator's OWN DashScope key via wendle qwencloud — prompt in → saved gallery "
        "path(s) out (~/Pictures/generated, qwc- prefix). Synchronous: answers within ~4 minutes. Costs real money "
        "per call: one considered prompt beats three speculative ones; ask for several candidates with n instead of "
        "re-rolling. Returns {\"paths\": [...], \"host\", \"request_id\", \"usage\"}.",
        std::move(schema), fleet::program_handler(qwencloud_image_call));
}

toolport::Tool tool_qwencloud_video() {
    json schema = fleet::object_schema(
        {
            {"prompt", {{"type", "string"}}},
            {"model",
             fleet::property("string",
                       "default wan2.1-t2v-turbo (cheap); wan2.6-t2v is the flagship; --image switches to i2v "
                       "defaults")},
            {"image", fleet::property("string", "first-frame image (path or URL) — switches to image-to-video")},
            {"duration", fleet::property("integer", "seconds; wan2.6 takes 2-15, others are fixed per model")},
            {"size", fleet::property("string", "wan models: WxH, e.g. 1280*720")},
            {"resolution", fleet::property("string", "happyhorse models: 480P|720P|1080P")},
            {"ratio", fleet::property("string", "happyhorse models: 16:9|9:16|1:1|4:3|3:4|4:5")},
            {"wait", fleet::property("boolean", "default false; true blocks until done (up to 10 min)")},
        },
        json::array({"prompt"}));
    return toolport::Tool(
        "qwencloud_video",
        "Submit a video task with the operator's OWN DashScope key via wendle qwencloud. DEFAULT IS SUBMIT-ONLY: "
        "returns {\"task_id\", \"task_status\", \"host\", \"resume\"} immediately — videos take 1–10 minutes, so poll "
        "qwencloud_task with the task_id (call it again until SUCCEEDED; it downloads the mp4 into the gallery at the "
        "end). Costs real money per submission: confirm intent before calling. Pass wait=true only when you can "
        "genuinely block ~10 minutes.",
        std::move(schema), fleet::program_handler(qwencloud_video_call));
}

toolport::Tool tool_qwencloud_speech() {
    json schema = fleet::object_schema(
        {
            {"text", {{"type", "string"}}},
            {"model",
             fleet::property("string", "default qwen3-tts-flash; qwen3-tts-instruct-flash adds instruction control")},
            {"voice", fleet::property("string", "Cherry (default), Serena, Ethan, Chelsie, Momo, Vivian, Moon, Maia, Kai, …")},
            {"language",
             fleet::property("string",
                       "Auto (default) | Chinese | English | … — naming a single-language text improves quality")},
        },
        json::array({"text"}));
    return toolport::Tool(
        "qwencloud_speech",
        "Synthesize speech with the operator's OWN DashScope key via wendle qwencloud — text in → saved wav path out "
        "(~/Pictures/generated, qwc- prefix). Synchronous; answers within a couple of minutes. Returns {\"paths\": "
        "[...], \"host\", \"request_id\", \"usage\"}.",
        std::move(schema), fleet::program_handler(qwencloud_speech_call));
}

toolport::Tool tool_qwencloud_task() {
    json schema = fleet::object_schema(
        {
            {"task_id", {{"type", "string"}}},
            {"wait", fleet::property("boolean", "default false")},
            {"host", fleet::property("string", "intl (default) | asia")},
        },
        json::array({"task_id"}));
    return toolport::Tool(
        "qwencloud_task",
        "Inspect or poll a wendle qwencloud task (video submissions answer with the task_id). Without wait: one "
        "status check — call again while PENDING/RUNNING (15s+ apart). With wait=true: polls until terminal (up to "
        "10 min) and, on SUCCEEDED, downloads the artifact into the gallery — returns {\"task_id\", \"task_status\", "
        "\"paths\", \"usage\"}. Tasks are HOST-SCOPED: poll on the host the submit named.",
        std::move(schema), fleet::program_handler(qwencloud_task_call));
}

}  // namespace media
