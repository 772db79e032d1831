// The GUI tools' argument lists, limits and refusals.
#include <gtest/gtest.h>

#include "gui/act.hpp"
#include "gui/dom.hpp"
#include "gui/perceive.hpp"

namespace {

using toolport::json;
using Args = std::vector<std::string>;

// One row for check. An empty argv means the builder must refuse, with exactly refusal as the
// failure text. Otherwise it must build a kinemat call with argv, the third field unset, and limit
// as the time limit.
struct Case {
    const char* name;
    json args;
    Args argv;             // empty: refused
    std::int64_t limit;    // the limit, or unused when refused
    std::string refusal;
};

// The whole Call is compared, so the program, every argument in order and the limit must all
// match.
void check(const fleet::Builder& build, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto built = build(c.args);
        if (c.argv.empty()) {
            ASSERT_FALSE(built.has_value());
            EXPECT_EQ(built.error(), toolport::ToolOutput::failure(c.refusal));
        } else {
            ASSERT_TRUE(built.has_value()) << built.error().text;
            EXPECT_EQ(*built, (fleet::Call{&gui::kinemat, c.argv, std::nullopt, c.limit}));
        }
    }
}

// Values of the wrong type are dropped without a refusal: max as a float, as a string, or past
// int64. Null arguments count as none. An empty app string is still passed, and the limit stays
// 30.
TEST(PerceiveArgs, Snapshot) {
    check(gui::snapshot_invocation, {
        {"nothing", json::object(), {"snapshot"}, 30, ""},
        {"app and max", {{"app", "Mail"}, {"max", 5}}, {"snapshot", "--app", "Mail", "--max", "5"}, 30, ""},
        {"empty app is passed", {{"app", ""}}, {"snapshot", "--app", ""}, 30, ""},
        {"max as a float", {{"max", 5.5}}, {"snapshot"}, 30, ""},
        {"max as a string", {{"max", "5"}}, {"snapshot"}, 30, ""},
        {"max beyond int64", {{"max", 18446744073709551615ull}}, {"snapshot"}, 30, ""},
        {"null arguments", nullptr, {"snapshot"}, 30, ""},
    });
}

// Flags come out in a fixed order (app, region, out) whatever the input order. path_only adds no
// flag, and values of the wrong type are dropped. The limit is gui::read_limit.
TEST(PerceiveArgs, Screenshot) {
    const std::pair<json, Args> cases[] = {
        {json::object(), {"screenshot"}},
        {{{"out", "/tmp/a.png"}, {"region", "0,0,10,10"}, {"app", "Safari"}, {"path_only", true}},
         {"screenshot", "--app", "Safari", "--region", "0,0,10,10", "--out", "/tmp/a.png"}},
        {{{"app", 3}, {"region", nullptr}}, {"screenshot"}},
    };
    for (const auto& [args, argv] : cases) {
        SCOPED_TRACE(args.dump());
        auto built = gui::screenshot_call(args);
        ASSERT_TRUE(built.has_value()) << built.error().text;
        EXPECT_EQ(*built, (fleet::Call{&gui::kinemat, argv, std::nullopt, gui::read_limit}));
    }
}

// Flags follow a fixed order whatever the input order. Without a timeout the limit is 13. With one
// it is timeout plus 5 (2 gives 7, 30 gives 35), but 0 and -4 both give 6. At the int64 maximum it
// saturates instead of overflowing. gone and stable count as a target only when they are the
// boolean true.
TEST(PerceiveArgs, Wait) {
    const std::string need = "need an element (app + role/title/text), a pixel + hex, or stable";
    check(gui::wait_invocation, {
        {"every option in its order",
         {{"timeout", 2}, {"stable", true}, {"gone", true}, {"hex", "#fff"}, {"pixel", "1,2"}, {"text", "t"},
          {"title", "T"}, {"role", "AXButton"}, {"app", "Mail"}},
         {"wait", "--app", "Mail", "--role", "AXButton", "--title", "T", "--text", "t", "--pixel", "1,2", "--hex",
          "#fff", "--gone", "--stable", "--timeout", "2"},
         7, ""},
        {"default limit", {{"app", "Mail"}}, {"wait", "--app", "Mail"}, 13, ""},
        {"timeout 0 alone", {{"timeout", 0}}, {"wait", "--timeout", "0"}, 6, ""},
        {"timeout 30", {{"stable", true}, {"timeout", 30}}, {"wait", "--stable", "--timeout", "30"}, 35, ""},
        {"negative timeout", {{"stable", true}, {"timeout", -4}}, {"wait", "--stable", "--timeout", "-4"}, 6, ""},
        {"gone alone passes", {{"gone", true}}, {"wait", "--gone"}, 13, ""},
        {"limit saturates", {{"timeout", 9223372036854775807ll}}, {"wait", "--timeout", "9223372036854775807"},
         9223372036854775807ll, ""},
        {"gone false alone", {{"gone", false}}, {}, 0, need},
        {"stable as a string", {{"stable", "true"}}, {}, 0, need},
        {"nothing", json::object(), {}, 0, need},
    });
}

// The target is chosen as id, then ref, then the x/y point. An id that is not a string falls
// through to the next choice. A point needs both coordinates as integers and is passed as two bare
// arguments. Actions get a limit of 120, against 30 for snapshot.
TEST(ActArgs, Click) {
    check(gui::click_invocation, {
        {"id wins over the point", {{"id", "OK"}, {"x", 1}, {"y", 2}}, {"click", "--id", "OK"}, 120, ""},
        {"ref over the point", {{"ref", "e3"}, {"x", 1}, {"y", 2}}, {"click", "--ref", "e3"}, 120, ""},
        {"id over ref", {{"ref", "e3"}, {"id", "OK"}}, {"click", "--id", "OK"}, 120, ""},
        {"point and app", {{"x", 10}, {"y", -5}, {"app", "Mail"}}, {"click", "10", "-5", "--app", "Mail"}, 120, ""},
        {"id of another type falls through", {{"id", 4}, {"ref", "e1"}}, {"click", "--ref", "e1"}, 120, ""},
        {"only x", {{"x", 10}}, {}, 0, "need id, ref, or x+y"},
        {"a float y", {{"x", 10}, {"y", 1.5}}, {}, 0, "need id, ref, or x+y"},
        {"app alone", {{"app", "Mail"}}, {}, 0, "need id, ref, or x+y"},
    });
}

// Text goes through unchanged, spaces and empty text included, but it must be a string. --keys
// appears only when true and comes before --guard.
TEST(ActArgs, TypeAndKey) {
    check(gui::type_invocation, {
        {"empty text is typed", {{"text", ""}}, {"type", ""}, 120, ""},
        {"keys then guard", {{"guard", "Notes"}, {"keys", true}, {"text", " hi "}},
         {"type", " hi ", "--keys", "--guard", "Notes"}, 120, ""},
        {"keys false", {{"text", "a"}, {"keys", false}}, {"type", "a"}, 120, ""},
        {"text of another type", {{"text", 5}}, {}, 0, "text is required"},
    });
    // combo is passed as the single bare argument after key.
    check(gui::key_invocation, {
        {"combo", {{"combo", "cmd+t"}}, {"key", "cmd+t"}, 120, ""},
        {"missing combo", json::object(), {}, 0, "combo is required"},
    });
}

// Labels that are not strings are dropped, and the call is refused when none remain. app is
// checked before labels. Labels follow --app as bare arguments, the per-hop --timeout comes last,
// and press gets the longer 180 limit.
TEST(ActArgs, Press) {
    check(gui::press_invocation, {
        {"labels that are not strings are dropped", {{"app", "Mail"}, {"labels", {"Settings", 3, "Apply"}}},
         {"press", "--app", "Mail", "Settings", "Apply"}, 180, ""},
        {"per-hop timeout", {{"app", "Mail"}, {"labels", {"OK"}}, {"timeout", 4}},
         {"press", "--app", "Mail", "OK", "--timeout", "4"}, 180, ""},
        {"empty labels", {{"app", "Mail"}, {"labels", json::array()}}, {}, 0, "labels is required"},
        {"no string label", {{"app", "Mail"}, {"labels", {1, 2}}}, {}, 0, "labels is required"},
        {"labels as a string", {{"app", "Mail"}, {"labels", "OK"}}, {}, 0, "labels is required"},
        {"app is checked first", json::object(), {}, 0, "app is required"},
    });
}

// An object script is dumped compactly with sorted keys. A string is passed as it is, and any
// other value, null included, is dumped as JSON. Only a missing key, or arguments that are not an
// object, are refused.
TEST(ActArgs, Run) {
    check(gui::run_invocation, {
        {"object as compact sorted JSON", {{"script", {{"steps", {{{"sleep", 0.5}}}}, {"app", "Mail"}}}},
         {"run", "--json", R"({"app":"Mail","steps":[{"sleep":0.5}]})"}, 180, ""},
        {"a string as it is", {{"script", "[{\"key\": \"enter\"}]"}}, {"run", "--json", "[{\"key\": \"enter\"}]"},
         180, ""},
        {"null", {{"script", nullptr}}, {"run", "--json", "null"}, 180, ""},
        {"a number", {{"script", 3}}, {"run", "--json", "3"}, 180, ""},
        {"missing", json::object(), {}, 0, "script is required"},
        {"arguments not an object", json::array({"script"}), {}, 0, "script is required"},
    });
}

// --dy is always emitted, as 0 when only dx is given, while --dx appears only when non-zero. A
// float or a number past int64 counts as zero, so such a value alone is refused.
TEST(ActArgs, Scroll) {
    check(gui::scroll_invocation, {
        {"dx alone", {{"dx", 3}}, {"scroll", "--dy", "0", "--dx", "3"}, 120, ""},
        {"dy with point and app", {{"dy", -5}, {"dx", 0}, {"at", "1,2"}, {"app", "Mail"}},
         {"scroll", "--dy", "-5", "--at", "1,2", "--app", "Mail"}, 120, ""},
        {"both zero", {{"dy", 0}, {"dx", 0}}, {}, 0, "need a non-zero dy or dx"},
        {"a float counts as zero", {{"dy", 2.5}}, {}, 0, "need a non-zero dy or dx"},
        {"beyond int64 counts as zero", {{"dy", 18446744073709551615ull}}, {}, 0, "need a non-zero dy or dx"},
    });
}

// from and to must both be strings, such as "1,2"; an array point is refused.
TEST(ActArgs, DragAndHover) {
    check(gui::drag_invocation, {
        {"from and to", {{"from", "1,2"}, {"to", "3,4"}}, {"drag", "--from", "1,2", "--to", "3,4"}, 120, ""},
        {"from as an array", {{"from", {1, 2}}, {"to", "3,4"}}, {}, 0, "from and to are required (x,y)"},
        {"to missing", {{"from", "1,2"}}, {}, 0, "from and to are required (x,y)"},
    });
    // at takes precedence and drops app and text. Without it, app needs text.
    check(gui::hover_invocation, {
        {"a point wins", {{"at", "5,6"}, {"app", "Mail"}, {"text", "Send"}}, {"hover", "--at", "5,6"}, 120, ""},
        {"app and text", {{"app", "Mail"}, {"text", "Send"}}, {"hover", "--app", "Mail", "--text", "Send"}, 120, ""},
        {"app alone", {{"app", "Mail"}}, {}, 0, "need at (x,y), or app + text"},
    });
}

// sub falls back to list when it is absent or not a string. A string sub must match one of the
// four names exactly, letter case included. The limit is 120 for click and 30 otherwise. nth -1
// becomes --last, while other values, -2 included, go through --nth. --full is emitted only for
// map, and port only after --cdp. The find/click check is met by a text key of any type, though
// only a string text is emitted.
TEST(DomArgs, Table) {
    const std::string need = "find/click need text or selector";
    check(gui::dom_invocation, {
        {"nothing: list", json::object(), {"dom", "list"}, 30, ""},
        {"null arguments: list", nullptr, {"dom", "list"}, 30, ""},
        {"sub of another type: list", {{"sub", 2}}, {"dom", "list"}, 30, ""},
        {"sub is case-sensitive", {{"sub", "Click"}}, {}, 0, "sub must be list, map, find, or click"},
        {"find with a number text passes, adds nothing", {{"sub", "find"}, {"text", 42}}, {"dom", "find"}, 30, ""},
        {"click by selector, the last", {{"sub", "click"}, {"selector", "#buy"}, {"nth", -1}},
         {"dom", "click", "--selector", "#buy", "--last"}, 120, ""},
        {"nth on list", {{"sub", "list"}, {"nth", 2}}, {"dom", "list", "--nth", "2"}, 30, ""},
        {"nth 0 and -2 are numbers", {{"nth", -2}}, {"dom", "list", "--nth", "-2"}, 30, ""},
        {"full only for map", {{"sub", "list"}, {"full", true}}, {"dom", "list"}, 30, ""},
        {"map with full", {{"sub", "map"}, {"full", true}}, {"dom", "map", "--full"}, 30, ""},
        {"cdp with port", {{"cdp", true}, {"port", 9333}}, {"dom", "list", "--cdp", "9333"}, 30, ""},
        {"port without cdp", {{"port", 9333}}, {"dom", "list"}, 30, ""},
        {"cdp alone", {{"cdp", true}}, {"dom", "list", "--cdp"}, 30, ""},
        {"everything in order",
         {{"app", "Brave"}, {"url", "shop"}, {"cdp", true}, {"nth", 1}, {"selector", "a"}, {"text", "Buy"},
          {"sub", "find"}},
         {"dom", "find", "--text", "Buy", "--selector", "a", "--nth", "1", "--cdp", "--url", "shop", "--app", "Brave"},
         30, ""},
        {"find without target", {{"sub", "find"}}, {}, 0, need},
        {"click with neither key", {{"sub", "click"}, {"nth", 1}}, {}, 0, need},
    });
}

// Indices follow the vector order: 0 is check, 3 snapshot, 4 press, 5 run, 6 dom. The schemas are
// compared as dumped text, so key order and wording are pinned. Press's required app and labels,
// and its minItems 1, match the refusals its builder gives.
TEST(GuiTools, RecordsAndSchemas) {
    const std::vector<toolport::Tool> tools = {
        gui::tool_kinemat_check(), gui::tool_kinemat_apps(),   gui::tool_kinemat_read(),
        gui::tool_kinemat_snapshot(), gui::tool_kinemat_press(), gui::tool_kinemat_run(), gui::tool_kinemat_dom(),
    };
    EXPECT_EQ(toolport::dump(tools[0].input_schema), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(tools[1].description,
              "Running macOS apps as JSON: name, bundleId, pid, active — the target list for "
              "kinemat_snapshot/kinemat_press.");
    EXPECT_EQ(toolport::dump(tools[3].input_schema),
              R"({"properties":{"app":{"type":"string"},"max":{"type":"integer"}},"type":"object"})");
    EXPECT_EQ(toolport::dump(tools[4].input_schema),
              R"({"properties":{"app":{"type":"string"},"labels":{"items":{"type":"string"},"minItems":1,"type":"array"},)"
              R"("timeout":{"description":"per-hop seconds","type":"integer"}},"required":["app","labels"],"type":"object"})");
    EXPECT_EQ(toolport::dump(tools[5].input_schema),
              R"({"properties":{"script":{"description":"kinemat run script: an object {app?, stop_on_error?, )"
              R"(steps:[…]} or a bare steps array"}},"required":["script"],"type":"object"})");
    EXPECT_EQ(toolport::dump(tools[6].input_schema["properties"]["sub"]),
              R"({"description":"default list","enum":["list","map","find","click"],"type":"string"})");
}

}  // namespace
