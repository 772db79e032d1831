// The media tools' input schemas, pinned whole (key order aside: the writer
// sorts keys).
#include <gtest/gtest.h>

#include "media/gateway.hpp"
#include "media/lumafin.hpp"
#include "media/qwencloud.hpp"

namespace {

using toolport::json;

// Each tool's schema is compared as parsed JSON, so spacing and key order in the literals do not
// matter. Every key, bound, enum and description must match.
TEST(MediaSchemas, EveryTool) {
    // The raw strings use the delimiter j because some descriptions contain ')' directly followed
    // by '"', which would end a plain R"( literal early.
    const std::pair<toolport::Tool, const char*> cases[] = {
        {media::tool_vexa_generate(), R"j({"type":"object","required":["prompt"],"properties":{
            "prompt":{"type":"string"},
            "kind":{"type":"string","enum":["image","video","music","speech"],"description":"default: image"},
            "count":{"type":"integer","minimum":1,"maximum":8,"description":"images only"},
            "size":{"type":"string","description":"images only: WxH, e.g. 1024x1024"}}})j"},
        {media::tool_qwencloud_image(), R"j({"type":"object","required":["prompt"],"properties":{
            "prompt":{"type":"string"},
            "model":{"type":"string","description":"default qwen-image-2.0; `wendle qwencloud models --kind image` is the catalog"},
            "size":{"type":"string","description":"WxH with '*', e.g. 1328*1328"},
            "n":{"type":"integer","minimum":1,"maximum":6},
            "edit":{"type":"array","items":{"type":"string"},"description":"input image file path(s) on this machine — switches to edit/fusion (model defaults to qwen-image-2.0-pro)"},
            "negative_prompt":{"type":"string"}}})j"},
        {media::tool_qwencloud_video(), R"j({"type":"object","required":["prompt"],"properties":{
            "prompt":{"type":"string"},
            "model":{"type":"string","description":"default wan2.1-t2v-turbo (cheap); wan2.6-t2v is the flagship; --image switches to i2v defaults"},
            "image":{"type":"string","description":"first-frame image (path or URL) — switches to image-to-video"},
            "duration":{"type":"integer","description":"seconds; wan2.6 takes 2-15, others are fixed per model"},
            "size":{"type":"string","description":"wan models: WxH, e.g. 1280*720"},
            "resolution":{"type":"string","description":"happyhorse models: 480P|720P|1080P"},
            "ratio":{"type":"string","description":"happyhorse models: 16:9|9:16|1:1|4:3|3:4|4:5"},
            "wait":{"type":"boolean","description":"default false; true blocks until done (up to 10 min)"}}})j"},
        {media::tool_qwencloud_speech(), R"j({"type":"object","required":["text"],"properties":{
            "text":{"type":"string"},
            "model":{"type":"string","description":"default qwen3-tts-flash; qwen3-tts-instruct-flash adds instruction control"},
            "voice":{"type":"string","description":"Cherry (default), Serena, Ethan, Chelsie, Momo, Vivian, Moon, Maia, Kai, …"},
            "language":{"type":"string","description":"Auto (default) | Chinese | English | … — naming a single-language text improves quality"}}})j"},
        {media::tool_qwencloud_task(), R"j({"type":"object","required":["task_id"],"properties":{
            "task_id":{"type":"string"},
            "wait":{"type":"boolean","description":"default false"},
            "host":{"type":"string","description":"intl (default) | asia"}}})j"},
        {media::tool_lumafin_status(), R"j({"type":"object","properties":{}})j"},
        {media::tool_lumafin_project_list(), R"j({"type":"object","properties":{}})j"},
        {media::tool_lumafin_gallery(), R"j({"type":"object","properties":{
            "type":{"type":"string","enum":["image","video","audio"]},
            "limit":{"type":"integer"}}})j"},
        {media::tool_lumafin_import(), R"j({"type":"object","required":["paths"],"properties":{
            "paths":{"type":"array","items":{"type":"string"},"minItems":1},
            "type":{"type":"string","enum":["image","video","audio","music"]},
            "note":{"type":"string","description":"searchable gallery label"}}})j"},
        {media::tool_lumafin_edit(), R"j({"type":"object","properties":{
            "file":{"type":"string","description":"absolute source path (or use gallery_id)"},
            "gallery_id":{"type":"string"},
            "trim_start_ms":{"type":"integer"},
            "trim_end_ms":{"type":"integer"},
            "speed":{"type":"number"},
            "overlays":{"type":"array","items":{"type":"object"},"description":"[{text,xPct,yPct,sizePct,color,opacity}]"},
            "label":{"type":"string","description":"gallery label"}}})j"},
        {media::tool_lumafin_compose(), R"j({"type":"object","required":["timeline"],"properties":{
            "timeline":{"type":"object","description":"render_video JSON (clips required)"}}})j"},
        {media::tool_lumafin_render(), R"j({"type":"object","properties":{
            "storyboard":{"type":"object","description":"VideoStoryboard JSON"},
            "project":{"type":"string","description":"id or name of a saved project to re-render"},
            "name":{"type":"string","description":"also save the storyboard as a named, resumable project"},
            "draft":{"type":"boolean","description":"stage in the app instead of rendering"}}})j"},
        {media::tool_lumafin_project_open(), R"j({"type":"object","required":["id"],"properties":{
            "id":{"type":"string","description":"project id, or its name"}}})j"},
        {media::tool_lumafin_project_save(), R"j({"type":"object","required":["name","storyboard"],"properties":{
            "name":{"type":"string","description":"the project's human name; also its lookup key"},
            "storyboard":{"type":"object","description":"VideoStoryboard JSON"},
            "project_id":{"type":"string","description":"id of an existing project to update (e.g. to rename it)"}}})j"},
    };
    for (const auto& [tool, schema] : cases) {
        // The trace names the tool, so a failing comparison points to its entry.
        SCOPED_TRACE(tool.name);
        EXPECT_EQ(tool.input_schema, json::parse(schema));
    }
}

}  // namespace
