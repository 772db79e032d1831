// The media gateway, Qwen Cloud and video-suite tools through the real binary,
// against the recording stub standing in for the companion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/companion_suite.hpp"

using e2e::json;

namespace {

// Adds nothing: the tests use expect_all, expect_refused and call as inherited from
// CompanionSuite.
class MediaTools : public e2e::CompanionSuite {};

// Each row gives the tool, its arguments, the companion's output, the argv it must get, its
// standard input and the tool's answer. The prompt loses only its outer spaces, count 2 becomes
// "2", and a bare path array printed between newlines comes back wrapped as {"files": [...]}.
TEST_F(MediaTools, GatewayAndQwenCloud) {
    const std::string paths = R"(["/Users/x/Pictures/generated/a.png","/Users/x/Pictures/generated/b.png"])";
    // The image row prints it with a trailing newline and expects it back without one.
    const std::string answer = R"({"paths":["/p/qwc-1.png"],"request_id":"r-1"})";
    // Music gets no count or size flags because none were given. The edit list keeps only its
    // string, so 3 is dropped. task_id is trimmed, and output that is not JSON comes back as
    // printed.
    expect_all({
        {"vexa_generate", {{"prompt", "  a fox → a hound "}, {"count", 2}, {"size", "512x512"}}, "\n" + paths + "\n",
         {"vexa", "media", "new", "a fox → a hound", "--kind", "image", "--json", "--count", "2", "--size", "512x512"},
         "", R"({"files":)" + paths + "}"},
        {"vexa_generate", {{"prompt", "theme"}, {"kind", "music"}}, R"({"queued":true})",
         {"vexa", "media", "new", "theme", "--kind", "music", "--json"}, "", R"({"queued":true})"},
        {"qwencloud_image", {{"prompt", " fox "}, {"n", 2}, {"edit", {"/a.png", 3}}}, answer + "\n",
         {"qwencloud", "image", "fox", "--n", "2", "--edit", "/a.png", "--json"}, "", answer},
        {"qwencloud_video", {{"prompt", "waves"}, {"duration", 5}, {"wait", true}}, R"({"task_id":"t-1"})",
         {"qwencloud", "video", "waves", "--duration", "5", "--wait", "--json"}, "", R"({"task_id":"t-1"})"},
        {"qwencloud_speech", {{"text", "hello"}, {"voice", "Kai"}}, answer,
         {"qwencloud", "speech", "hello", "--voice", "Kai", "--json"}, "", answer},
        {"qwencloud_task", {{"task_id", " t-1 "}, {"wait", true}, {"host", "asia"}}, "SUCCEEDED (not JSON)",
         {"qwencloud", "task", "t-1", "--wait", "--host", "asia", "--json"}, "", "SUCCEEDED (not JSON)"},
    });
}

// Storyboards and timelines reach the companion as compact JSON on standard input, marked by "-"
// in the argv.
TEST_F(MediaTools, VideoSuite) {
    // The dump sorts its keys, so compact lists shots before title.
    const json storyboard = {{"title", "Launch – day one"}, {"shots", {{{"shot_id", "s1"}}}}};
    const std::string compact = R"({"shots":[{"shot_id":"s1"}],"title":"Launch – day one"})";
    // Null arguments run like none, and an empty project id passes as an empty positional. Render
    // with a project sends nothing on stdin despite the storyboard. Each overlay gets its own
    // --overlay, an object as compact JSON and 5 as "5", and import drops the non-string 7.
    expect_all({
        {"lumafin_status", json::object(), R"({"editor":"up","studio":"up"})", {"lumafin", "status", "--json"}, "",
         R"({"editor":"up","studio":"up"})"},
        {"lumafin_project_save", {{"name", "Launch"}, {"storyboard", storyboard}, {"project_id", "p-1"}}, "p-1",
         {"lumafin", "project", "save", "-", "--name", "Launch", "--id", "p-1", "--json"}, compact, "p-1"},
        {"lumafin_project_list", nullptr, "[]", {"lumafin", "project", "list", "--json"}, "", "[]"},
        {"lumafin_project_open", {{"id", ""}}, "opened", {"lumafin", "project", "open", "", "--json"}, "", "opened"},
        {"lumafin_render", {{"storyboard", storyboard}, {"draft", true}, {"name", "x"}}, "/v/launch.mp4",
         {"lumafin", "render", "-", "--draft", "--name", "x", "--json"}, compact, "/v/launch.mp4"},
        {"lumafin_render", {{"project", "launch"}, {"storyboard", storyboard}}, "/v/launch.mp4",
         {"lumafin", "render", "--project", "launch", "--json"}, "", "/v/launch.mp4"},
        {"lumafin_compose", {{"timeline", {{"clips", {{{"filePath", "/a.mov"}}}}}}}, "/v/out.mp4",
         {"lumafin", "compose", "-", "--json"}, R"({"clips":[{"filePath":"/a.mov"}]})", "/v/out.mp4"},
        {"lumafin_edit", {{"gallery_id", "g-1"}, {"speed", 2}, {"overlays", {{{"text", "Hi"}}, 5}}}, "/v/edit.mp4",
         {"lumafin", "edit", "--gallery-id", "g-1", "--speed", "2", "--overlay", R"({"text":"Hi"})", "--overlay", "5",
          "--json"},
         "", "/v/edit.mp4"},
        {"lumafin_gallery", {{"type", "sculpture"}, {"limit", 3}}, "[]",
         {"lumafin", "gallery", "--type", "sculpture", "--limit", "3", "--json"}, "", "[]"},
        {"lumafin_import", {{"paths", {"/in/a.mov", 7}}}, R"({"ids":["a-1"]})", {"lumafin", "import", "/in/a.mov", "--json"},
         "", R"({"ids":["a-1"]})"},
    });
}

// kind is matched by case, so "Image" is refused, and a task_id of one space counts as missing.
TEST_F(MediaTools, RefusalsAndFailures) {
    expect_refused({
        {"vexa_generate", {{"prompt", "p"}, {"kind", "Image"}}, "unknown kind 'Image'"},
        {"qwencloud_task", {{"task_id", " "}}, "task_id is required"},
        {"lumafin_render", {{"project", "launch"}, {"draft", true}},
         "draft:true drafts a NEW storyboard; use lumafin_project_open to stage a saved project"},
        {"lumafin_project_save", json::object(), "name is required"},
    });
    // A failing companion's words come back as the error, never reshaped.
    auto [vexa, seen] = call("vexa_generate", {{"prompt", "p"}}, {.out = "[]", .err = "billing failed\n", .exit_code = 1});
    // The "[]" on stdout is ignored once the exit code is 1, and the trimmed stderr becomes the
    // text.
    EXPECT_TRUE(vexa.is_error);
    EXPECT_EQ(vexa.text, "billing failed");
    // With no stderr, the text names the companion's command line and its exit status.
    auto [suite, also] = call("lumafin_status", json::object(), {.exit_code = 3});
    EXPECT_TRUE(suite.is_error);
    EXPECT_EQ(suite.text, "wendle lumafin status --json exited exit status: 3");
}

}  // namespace
