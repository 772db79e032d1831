// The video-suite tools: command lines, documents on stdin, limits, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/lumafin.hpp"
#include "unit/fleet/call_cases.hpp"

namespace {

using toolport::json;
using toolport::ToolOutput;
using Args = std::vector<std::string>;

using Case = testing_support::CallCase;
using testing_support::check_call;

// speed_text writes the shortest decimal that reads back to the same double, never in exponent
// form. 1/3 needs 16 digits. 1e21 and 1.5e-7 are written out in full.
TEST(SpeedText, ShortestRoundTripWithoutExponent) {
    const std::pair<double, std::string> cases[] = {
        {2, "2"},
        {0.25, "0.25"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {-0.5, "-0.5"},
        {1e21, "1000000000000000000000"},
        {1.5e-7, "0.00000015"},
        {123456789012345680.0, "123456789012345680"},
    };
    for (const auto& [speed, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(media::speed_text(speed), text);
    }
    // The extremes fit and read back exactly.
    for (double speed : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                         -std::numeric_limits<double>::min()}) {
        const auto text = media::speed_text(speed);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), speed) << text;
    }
}

// The table pairs each case with its builder because several builders share it. status ignores its
// arguments and project list accepts null. gallery passes any string type, including values
// outside the schema's enum, and any integer limit, including negatives. Non-integer limits and
// non-string types are dropped, and --type comes before --limit.
TEST(LumafinCalls, ListingsAndStatus) {
    const std::pair<fleet::Builder, Case> cases[] = {
        {media::lumafin_status_call, {"status", {{"ignored", 1}}, {"lumafin", "status", "--json"}, 15}},
        {media::lumafin_project_list_call, {"project list", nullptr, {"lumafin", "project", "list", "--json"}, 60}},
        {media::lumafin_gallery_call, {"gallery", json::object(), {"lumafin", "gallery", "--json"}, 60}},
        {media::lumafin_gallery_call,
         {"gallery type outside the enum and any limit", {{"limit", -3}, {"type", "sculpture"}},
          {"lumafin", "gallery", "--type", "sculpture", "--limit", "-3", "--json"}, 60}},
        {media::lumafin_gallery_call,
         {"gallery options of other types", {{"limit", 2.5}, {"type", 1}}, {"lumafin", "gallery", "--json"}, 60}},
        {media::lumafin_project_open_call,
         {"open with an empty id", {{"id", ""}}, {"lumafin", "project", "open", "", "--json"}, 60}},
        {media::lumafin_project_open_call,
         {"open untrimmed", {{"id", " launch "}}, {"lumafin", "project", "open", " launch ", "--json"}, 60}},
        {media::lumafin_project_open_call,
         {"open without an id", {{"id", 7}}, {}, 0, std::nullopt, "id (a project id or name) is required"}},
    };
    for (const auto& [build, c] : cases) check_call(build, c);
}

// Non-string entries in paths are skipped. The call is refused only when paths is not an array or
// holds no string at all. The order is paths, type, note, then --json.
TEST(LumafinCalls, Import) {
    const Case cases[] = {
        {"string paths only", {{"paths", {"/Users/x/clip.mov", 7}}}, {"lumafin", "import", "/Users/x/clip.mov", "--json"},
         120},
        {"type and note", {{"paths", {"/a", "/b"}}, {"note", "beach day"}, {"type", "video"}},
         {"lumafin", "import", "/a", "/b", "--type", "video", "--note", "beach day", "--json"}, 120},
        {"no string element", {{"paths", {1, nullptr}}}, {}, 0, std::nullopt, "paths is required"},
        {"not an array", {{"paths", "/a"}}, {}, 0, std::nullopt, "paths is required"},
    };
    for (const auto& c : cases) check_call(media::lumafin_import_call, c);
}

// A string file wins over gallery_id, and a non-string file falls back to gallery_id. The order is
// trim-start, trim-end, speed, overlays, label, then --json. Each overlay element becomes its own
// --overlay as compact JSON with sorted keys, so the number 5 becomes "5".
TEST(LumafinCalls, Edit) {
    const Case cases[] = {
        {"file wins over gallery_id", {{"file", "/v.mp4"}, {"gallery_id", "g-1"}},
         {"lumafin", "edit", "/v.mp4", "--json"}, 300},
        {"gallery id", {{"gallery_id", "g-1"}, {"file", 3}}, {"lumafin", "edit", "--gallery-id", "g-1", "--json"},
         300},
        {"every option in order",
         {{"label", "cut"}, {"overlays", {{{"text", "Hi"}, {"yPct", 10}, {"color", "#fff"}}, 5}}, {"speed", 0.25},
          {"trim_end_ms", 9000}, {"trim_start_ms", 0}, {"file", "/v.mp4"}},
         {"lumafin", "edit", "/v.mp4", "--trim-start", "0", "--trim-end", "9000", "--speed", "0.25", "--overlay",
          R"({"color":"#fff","text":"Hi","yPct":10})", "--overlay", "5", "--label", "cut", "--json"},
         300},
        {"integer speed", {{"file", "/v.mp4"}, {"speed", 1}}, {"lumafin", "edit", "/v.mp4", "--speed", "1", "--json"},
         300},
        {"speed out of the suite's range is passed", {{"file", "/v.mp4"}, {"speed", 1e-7}},
         {"lumafin", "edit", "/v.mp4", "--speed", "0.0000001", "--json"}, 300},
        {"wrong types left out", {{"file", "/v.mp4"}, {"speed", "1.5"}, {"trim_start_ms", 1.5}, {"overlays", "x"}},
         {"lumafin", "edit", "/v.mp4", "--json"}, 300},
        {"no source", {{"speed", 2}}, {}, 0, std::nullopt, "file or gallery_id is required"},
    };
    for (const auto& c : cases) check_call(media::lumafin_edit_call, c);
}

// Documents are sent on stdin as compact JSON with sorted keys, and the argument list carries "-"
// in their place. The en dash is written raw rather than escaped.
TEST(LumafinCalls, DocumentsGoOnStdinAsCompactJson) {
    const json storyboard = {{"title", "Launch"}, {"shots", {{{"shot_id", "s1"}, {"narration_text", "Hello – world"}}}}};
    const std::string compact = R"({"shots":[{"narration_text":"Hello – world","shot_id":"s1"}],"title":"Launch"})";
    const std::string draft_refusal =
        "draft:true drafts a NEW storyboard; use lumafin_project_open to stage a saved project";
    // A string project selects project mode, ignores storyboard and name, and refuses draft. name
    // and draft are emitted only in storyboard mode. A non-string project falls to storyboard mode
    // and is refused for lacking a storyboard object, whatever draft holds.
    const Case render[] = {
        {"project mode ignores the storyboard", {{"project", "launch"}, {"storyboard", storyboard}, {"name", "x"}},
         {"lumafin", "render", "--project", "launch", "--json"}, 900},
        {"project with draft", {{"project", "launch"}, {"draft", true}}, {}, 0, std::nullopt, draft_refusal},
        {"storyboard mode", {{"storyboard", storyboard}}, {"lumafin", "render", "-", "--json"}, 900, compact},
        {"empty storyboard, draft and name", {{"storyboard", json::object()}, {"draft", true}, {"name", "x"}},
         {"lumafin", "render", "-", "--draft", "--name", "x", "--json"}, 900, "{}"},
        {"storyboard as a string", {{"storyboard", compact}}, {}, 0, std::nullopt,
         "storyboard (object) or project (id/name) is required"},
        {"project of another type falls to storyboard mode", {{"project", 1}, {"draft", "true"}}, {}, 0, std::nullopt,
         "storyboard (object) or project (id/name) is required"},
    };
    for (const auto& c : render) check_call(media::lumafin_render_call, c);

    const Case compose[] = {
        {"timeline", {{"timeline", {{"clips", json::array()}, {"aspect", "9:16"}}}},
         {"lumafin", "compose", "-", "--json"}, 900, R"({"aspect":"9:16","clips":[]})"},
        {"timeline as an array", {{"timeline", json::array()}}, {}, 0, std::nullopt, "timeline (object) is required"},
    };
    for (const auto& c : compose) check_call(media::lumafin_compose_call, c);

    // name is checked before storyboard, so empty arguments report the name. An empty name is
    // accepted, and project_id is emitted as --id after --name.
    const Case save[] = {
        {"name and storyboard", {{"name", "Launch"}, {"storyboard", storyboard}},
         {"lumafin", "project", "save", "-", "--name", "Launch", "--json"}, 120, compact},
        {"with a project id", {{"name", ""}, {"storyboard", json::object()}, {"project_id", "p-1"}},
         {"lumafin", "project", "save", "-", "--name", "", "--id", "p-1", "--json"}, 120, "{}"},
        {"neither: the name first", json::object(), {}, 0, std::nullopt, "name is required"},
        {"storyboard not an object", {{"name", "n"}, {"storyboard", nullptr}}, {}, 0, std::nullopt,
         "storyboard (object) is required"},
    };
    for (const auto& c : save) check_call(media::lumafin_project_save_call, c);
}

// Documents too deep to write out are refused before anything runs; the
// arguments are parsed in place, as the hub hands them over.
TEST(LumafinCalls, DocumentsTooDeepAreRefused) {
    // Up to 512 levels are allowed. at_limit is 511 arrays inside the timeline object, which is
    // one level itself: 511 + 1 = 512, so it fits.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string at_limit = std::string(511, '[') + std::string(511, ']');
    // The arguments are built with json::parse, so the depth check sees the nesting exactly as it
    // arrived.
    const auto args = [](const std::string& text) { return json::parse(text); };

    auto compose = media::lumafin_compose_call(args(R"({"timeline":{"clips":)" + deep + "}}"));
    ASSERT_FALSE(compose.has_value());
    EXPECT_EQ(compose.error(), ToolOutput::failure("timeline nests deeper than 512 levels"));
    auto render = media::lumafin_render_call(args(R"({"storyboard":{"shots":)" + deep + "}}"));
    ASSERT_FALSE(render.has_value());
    EXPECT_EQ(render.error(), ToolOutput::failure("storyboard nests deeper than 512 levels"));
    auto save = media::lumafin_project_save_call(args(R"({"name":"n","storyboard":{"shots":)" + deep + "}}"));
    ASSERT_FALSE(save.has_value());
    EXPECT_EQ(save.error(), ToolOutput::failure("storyboard nests deeper than 512 levels"));
    // For edit, the refusal names overlays even though the depth sits inside one element of that
    // array.
    auto edit = media::lumafin_edit_call(args(R"({"file":"/v.mp4","overlays":[)" + deep + "]}"));
    ASSERT_FALSE(edit.has_value());
    EXPECT_EQ(edit.error(), ToolOutput::failure("overlays nests deeper than 512 levels"));

    auto fits = media::lumafin_compose_call(args(R"({"timeline":{"clips":)" + at_limit + "}}"));
    ASSERT_TRUE(fits.has_value());
    // The stdin text holds the timeline as it was given, brackets and all.
    EXPECT_EQ(fits->input, R"({"clips":)" + at_limit + "}");
}

}  // namespace
