// vexa_generate and the Qwen Cloud tools: command lines, limits, refusals and
// the {"files": [...]} answer.
#include <gtest/gtest.h>

#include "media/gateway.hpp"
#include "media/qwencloud.hpp"
#include "unit/fleet/call_cases.hpp"

namespace {

using toolport::json;
using toolport::ToolOutput;
using Args = std::vector<std::string>;

using Case = testing_support::CallCase;
using testing_support::check_call;

// The prompt is required and trimmed, and it is checked before kind: a blank prompt with kind
// "bogus" reports the prompt. kind must match a lowercase name exactly, and a non-string kind
// counts as image. count must be an integer from 1 to 8 and goes after --json. size must be a
// string and goes after count. Music and video cases carry 600 where image and speech carry 180.
TEST(VexaGenerateCall, Table) {
    const Case cases[] = {
        {"defaults to image, prompt trimmed", {{"prompt", "  a red fox  "}},
         {"vexa", "media", "new", "a red fox", "--kind", "image", "--json"}, 180},
        {"kind of another type is image", {{"prompt", "p"}, {"kind", 5}},
         {"vexa", "media", "new", "p", "--kind", "image", "--json"}, 180},
        {"music with a count, for every kind", {{"prompt", "p"}, {"kind", "music"}, {"count", 3}},
         {"vexa", "media", "new", "p", "--kind", "music", "--json", "--count", "3"}, 600},
        {"video with count 8 and a size", {{"prompt", "p"}, {"kind", "video"}, {"count", 8}, {"size", "640x480"}},
         {"vexa", "media", "new", "p", "--kind", "video", "--json", "--count", "8", "--size", "640x480"}, 600},
        {"speech", {{"prompt", "p"}, {"kind", "speech"}, {"count", 1}},
         {"vexa", "media", "new", "p", "--kind", "speech", "--json", "--count", "1"}, 180},
        {"counts out of range or not integers dropped", {{"prompt", "p"}, {"count", 0}, {"size", 1024}},
         {"vexa", "media", "new", "p", "--kind", "image", "--json"}, 180},
        {"count 9", {{"prompt", "p"}, {"count", 9}}, {"vexa", "media", "new", "p", "--kind", "image", "--json"}, 180},
        {"count 2.5", {{"prompt", "p"}, {"count", 2.5}},
         {"vexa", "media", "new", "p", "--kind", "image", "--json"}, 180},
        {"capital kind", {{"prompt", "p"}, {"kind", "Image"}}, {}, 0, std::nullopt, "unknown kind 'Image'"},
        {"empty kind", {{"prompt", "p"}, {"kind", ""}}, {}, 0, std::nullopt, "unknown kind ''"},
        {"blank prompt", {{"prompt", " \n"}, {"kind", "bogus"}}, {}, 0, std::nullopt, "prompt is required"},
        {"prompt of another type", {{"prompt", 1}}, {}, 0, std::nullopt, "prompt is required"},
    };
    for (const auto& c : cases) check_call(media::vexa_generate_call, c);
}

// shape_files wraps a successful output that parses as a JSON array into {"files": [...]}, written
// compactly. Other successful text, JSON objects and every failure pass through unchanged.
TEST(ShapeFiles, Table) {
    // 100000 nested brackets is far past what the parser accepts, so the text stays as it was
    // instead of being wrapped.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::pair<ToolOutput, ToolOutput> cases[] = {
        {ToolOutput::success(deep), ToolOutput::success(deep)},
        {ToolOutput::success(R"([ "/Users/x/Pictures/a.png", "/Users/x/Pictures/b.png" ])"),
         ToolOutput::success(R"({"files":["/Users/x/Pictures/a.png","/Users/x/Pictures/b.png"]})")},
        {ToolOutput::success("[]"), ToolOutput::success(R"({"files":[]})")},
        {ToolOutput::success(R"({"error":"quota"})"), ToolOutput::success(R"({"error":"quota"})")},
        {ToolOutput::success("saved somewhere"), ToolOutput::success("saved somewhere")},
        {
         ToolOutput::failure("wendle vexa timed out after 180s"), ToolOutput::failure("wendle vexa timed out after 180s")},
        {ToolOutput::failure("[\"/a\"]"), ToolOutput::failure("[\"/a\"]")},
    };
    for (const auto& [result, output] : cases) {
        // The trace is cut to 80 characters because the deep case is 200000 long.
        SCOPED_TRACE(result.text.substr(0, 80));
        EXPECT_EQ(media::shape_files(result, json::object()), output);
    }
}

// Options are emitted in a fixed order whatever the argument order: model, size, n, each edit
// path, negative, then --json. Only the prompt is trimmed. n must be an integer from 1 to 6.
TEST(QwencloudCalls, Image) {
    const Case cases[] = {
        {"n 2", {{"prompt", " fox "}, {"n", 2}}, {"qwencloud", "image", "fox", "--n", "2", "--json"}, 300},
        {"every option in order",
         {{"negative_prompt", "blur"}, {"edit", {"/a.png", 3, "/b.png"}}, {"n", 6}, {"size", "1328*1328"},
          {"model", "qwen-image-2.0-pro"}, {"prompt", "p"}},
         {"qwencloud", "image", "p", "--model", "qwen-image-2.0-pro", "--size", "1328*1328", "--n", "6", "--edit",
          "/a.png", "--edit", "/b.png", "--negative", "blur", "--json"},
         300},
        {"n 7 and 0 dropped, options untrimmed", {{"prompt", "p"}, {"n", 7}, {"model", " m "}},
         {"qwencloud", "image", "p", "--model", " m ", "--json"}, 300},
        {"edit as a string is ignored", {{"prompt", "p"}, {"n", 0}, {"edit", "/a.png"}},
         {"qwencloud", "image", "p", "--json"}, 300},
        {"blank prompt", {{"prompt", "  "}}, {}, 0, std::nullopt, "prompt is required"},
    };
    for (const auto& c : cases) check_call(media::qwencloud_image_call, c);
}

// The order is model, image, duration, size, resolution, ratio, wait, then --json. duration is
// kept at 60 but dropped at 0 and 61. wait counts only as the boolean true, and with it the figure
// rises from 90 to 660.
TEST(QwencloudCalls, Video) {
    const Case cases[] = {
        {"submit only", {{"prompt", "p"}}, {"qwencloud", "video", "p", "--json"}, 90},
        {"every option, wait last",
         {{"wait", true}, {"ratio", "16:9"}, {"resolution", "720P"}, {"size", "1280*720"}, {"duration", 60},
          {"image", "/f.png"}, {"model", "wan2.6-t2v"}, {"prompt", "p"}},
         {"qwencloud", "video", "p", "--model", "wan2.6-t2v", "--image", "/f.png", "--duration", "60", "--size",
          "1280*720", "--resolution", "720P", "--ratio", "16:9", "--wait", "--json"},
         660},
        {"duration 61 and wait as a string dropped", {{"prompt", "p"}, {"duration", 61}, {"wait", "true"}},
         {"qwencloud", "video", "p", "--json"}, 90},
        {"duration 0", {{"prompt", "p"}, {"duration", 0}}, {"qwencloud", "video", "p", "--json"}, 90},
        {"missing prompt", json::object(), {}, 0, std::nullopt, "prompt is required"},
    };
    for (const auto& c : cases) check_call(media::qwencloud_video_call, c);
}

// Speech trims only the text and orders model, voice, language. The task call trims the id and
// puts --wait before --host. Waiting raises the figure from 60 to 660.
TEST(QwencloudCalls, SpeechAndTask) {
    const Case speech[] = {
        {"every option", {{"language", "English"}, {"voice", "Kai"}, {"model", "m"}, {"text", " hello "}},
         {"qwencloud", "speech", "hello", "--model", "m", "--voice", "Kai", "--language", "English", "--json"}, 180},
        {"white space only", {{"text", " \t "}}, {}, 0, std::nullopt, "text is required"},
    };
    for (const auto& c : speech) check_call(media::qwencloud_speech_call, c);
    const Case task[] = {
        {"trimmed id, no wait", {{"task_id", " t-1 "}, {"wait", false}}, {"qwencloud", "task", "t-1", "--json"}, 60},
        {"waiting on asia", {{"task_id", "t-1"}, {"host", "asia"}, {"wait", true}},
         {"qwencloud", "task", "t-1", "--wait", "--host", "asia", "--json"}, 660},
        {"no id", {{"task_id", ""}}, {}, 0, std::nullopt, "task_id is required"},
    };
    for (const auto& c : task) check_call(media::qwencloud_task_call, c);
}

}  // namespace
