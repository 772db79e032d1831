// JSON written out within a size cap: under, at and over it, compact and
// pretty, and documents whose pretty form is many times their compact one.
#include "fleet/process/capped_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using fleet::JsonLayout;
using toolport::json;
using toolport::ToolOutput;

// Arrays nested `levels` deep around one number, built by the parser.
json nested(std::size_t levels) { return json::parse(std::string(levels, '[') + "1" + std::string(levels, ']')); }

TEST(DumpCapped, Table) {
    const json small = json::parse(R"({"b":[1,2],"a":"x"})");
    const std::string compact = R"({"a":"x","b":[1,2]})";  // 19 bytes
    const std::string pretty = "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ]\n}";
    const json deep = nested(500);
    const std::string deep_pretty = deep.dump(2);  // each line indented by its depth
    ASSERT_GT(deep_pretty.size(), 200 * deep.dump().size());
    const std::string over_19 = "the answer would exceed the 19 bytes output cap once reformatted";
    struct Case {
        const char* name;
        json value;
        JsonLayout layout;
        std::size_t cap;
        toolport::Result<std::string> text;
    };
    const Case cases[] = {
        {"compact, under", small, JsonLayout::compact, 100, compact},
        {"compact, at", small, JsonLayout::compact, 19, compact},
        {"compact, one byte over", small, JsonLayout::compact, 18,
         toolport::unexpected("the answer would exceed the 18 bytes output cap once reformatted")},
        {"pretty, at", small, JsonLayout::pretty, pretty.size(), pretty},
        {"pretty, over a cap the compact form fits", small, JsonLayout::pretty, 19, toolport::unexpected(over_19)},
        {"empty cap", json::object(), JsonLayout::compact, 0,
         toolport::unexpected("the answer would exceed the 0 bytes output cap once reformatted")},
        {"invalid UTF-8 replaced", json("a\xff"), JsonLayout::compact, 100, std::string("\"a\xef\xbf\xbd\"")},
        {"deep, compact", deep, JsonLayout::compact, 1001, deep.dump()},
        {"deep, pretty, at", deep, JsonLayout::pretty, deep_pretty.size(), deep_pretty},
        {"deep, pretty, one byte over", deep, JsonLayout::pretty, deep_pretty.size() - 1,
         toolport::unexpected("the answer would exceed the " + std::to_string(deep_pretty.size() - 1) +
                         " bytes output cap once reformatted")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fleet::dump_capped(c.value, c.layout, c.cap), c.text);
    }
}

// Forty documents nested 500 deep: 40 KB compact, some 20 MB pretty. The
// pretty form fails against the output cap; the compact one is written.
TEST(DumpCapped, OutputCapStopsAnExpandingAnswer) {
    json hits = json::array();
    for (int i = 0; i < 40; ++i) hits.push_back(nested(500));
    const json answer = {{"hits", hits}};
    EXPECT_EQ(fleet::capped_json_output(answer, JsonLayout::pretty),
              ToolOutput::failure("the answer would exceed the 16 MiB output cap once reformatted"));
    EXPECT_EQ(fleet::capped_json_output(answer, JsonLayout::compact), ToolOutput::success(answer.dump()));
}

}  // namespace
