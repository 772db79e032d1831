// A table of declared arguments yields the schema, the reading and the
// refusal; what the schema states is what the reading does.
#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include <toolport/params.hpp>

namespace {

using toolport::json;
using toolport::ToolOutput;
namespace arg = toolport::arg;

// One table declaring every kind of argument. The tests read schemas and values from it, and
// reading a name it lacks, or with the wrong reader, throws.
const toolport::Params params{
    arg::text("prompt").needed(),
    arg::text("id", "a project id").needed("id (a project id or name) is required"),
    arg::text("kind", "default: image").one_of({"image", "video"}),
    arg::integer("n").range(1, 6),
    arg::integer("depth", "levels").range(1, 8).clamped().or_else(3),
    arg::integer("limit", "max hits").natural().range(1, 100).clamped().or_else(15),
    arg::number("speed"),
    arg::boolean("wait", "default false"),
    arg::object("timeline"),
    arg::list("paths", toolport::Type::string).count(1, 20),
    arg::value("script", "any JSON"),
};

TEST(Params, SchemaStatesEveryDeclaredPiece) {
    // Properties come out sorted by name, while required keeps declaration order. Descriptions,
    // range ends, enums and item limits appear only when declared, and a value argument has no
    // type.
    EXPECT_EQ(toolport::dump(toolport::schema(params)),
              R"({"properties":{"depth":{"description":"levels","maximum":8,"minimum":1,"type":"integer"},)"
              R"("id":{"description":"a project id","type":"string"},)"
              R"("kind":{"description":"default: image","enum":["image","video"],"type":"string"},)"
              R"("limit":{"description":"max hits","maximum":100,"minimum":1,"type":"integer"},)"
              R"("n":{"maximum":6,"minimum":1,"type":"integer"},)"
              R"("paths":{"items":{"type":"string"},"maxItems":20,"minItems":1,"type":"array"},)"
              R"("prompt":{"type":"string"},"script":{"description":"any JSON"},"speed":{"type":"number"},)"
              R"("timeline":{"type":"object"},)"
              R"("wait":{"description":"default false","type":"boolean"}},)"
              R"("required":["prompt","id"],"type":"object"})");
    // With no needed argument, the required key is left out entirely.
    EXPECT_EQ(toolport::dump(toolport::schema({arg::boolean("wait")})),
              R"({"properties":{"wait":{"type":"boolean"}},"type":"object"})");
    EXPECT_EQ(toolport::dump(toolport::schema({})), R"({"properties":{},"type":"object"})");
}

// A range may rule the reading without being stated: the schema then takes
// any integer, which the reading clamps or drops, never refuses.
TEST(Params, SchemaLeavesOutTheEndsNotStated) {
    // Stated::none hides both range ends from the schema and Stated::minimum shows only the lower
    // one; the reading still applies the full range.
    const toolport::Params quiet{
        arg::integer("n").range(1, 6).stating(toolport::Stated::none),
        arg::integer("limit").natural().range(1, 100).clamped().stating(toolport::Stated::minimum),
    };
    EXPECT_EQ(toolport::dump(toolport::schema(quiet)),
              R"({"properties":{"limit":{"minimum":1,"type":"integer"},"n":{"type":"integer"}},"type":"object"})");
    const json args = {{"n", 7}, {"limit", 500}};
    toolport::Arguments in(quiet, args);
    // n is not clamped, so 7, above its range, gives nothing. limit is clamped, so 500 becomes
    // 100.
    EXPECT_EQ(in.integer("n"), std::nullopt);
    EXPECT_EQ(in.natural("limit"), 100u);
}

TEST(Params, IntegersReadByRangeRuleAndDefault) {
    struct Case {
        const char* name;
        json value;
        std::optional<std::int64_t> n, depth;
        std::optional<std::uint64_t> limit;
    };
    // Without clamped, any value out of range or not an integer gives nothing. depth clamps into
    // 1..8 and falls back to 3 when absent or unreadable; limit does the same into 1..100 with 15.
    // A negative is unreadable for the natural limit (15) but clamps to 1 for depth, and the value
    // beyond int64 clamps to 100 for limit yet falls back to 3 for depth.
    const Case cases[] = {
        {"absent", nullptr, std::nullopt, 3, 15},
        {"inside", 5, 5, 5, 5},
        {"low end", 1, 1, 1, 1},
        {"below", 0, std::nullopt, 1, 1},
        {"above", 101, std::nullopt, 8, 100},
        {"negative", -5, std::nullopt, 1, 15},
        {"beyond int64", 18446744073709551615ull, std::nullopt, 3, 100},
        {"float", 2.5, std::nullopt, 3, 15},
        {"string", "5", std::nullopt, 3, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json args = json::object();
        // The same value goes to all three arguments, so each row compares their rules side by
        // side.
        if (!c.value.is_null()) args = {{"n", c.value}, {"depth", c.value}, {"limit", c.value}};
        toolport::Arguments in(params, args);
        EXPECT_EQ(in.integer("n"), c.n);
        EXPECT_EQ(in.integer("depth"), c.depth);
        EXPECT_EQ(in.natural("limit"), c.limit);
    }
}

// The reader keeps references to its table and its arguments: a temporary of
// either would dangle, so neither is accepted.
static_assert(std::is_constructible_v<toolport::Arguments, const toolport::Params&, const json&>);
// Refusing rvalues makes a reader that would dangle fail to compile.
static_assert(!std::is_constructible_v<toolport::Arguments, toolport::Params&&, const json&>);
static_assert(!std::is_constructible_v<toolport::Arguments, const toolport::Params&, json&&>);
static_assert(!std::is_constructible_v<toolport::Arguments, toolport::Params&&, json&&>);

TEST(Params, OtherTypesReadLeniently) {
    const json args = {{"prompt", " \u00a0draw "}, {"kind", "  "}, {"speed", 2}, {"wait", true},
                       {"timeline", {{"clips", 1}}}, {"paths", {"a", 3, "b"}}};
    toolport::Arguments in(params, args);
    // text returns the raw string, while required_text trims it, no-break space included.
    EXPECT_EQ(in.text("prompt"), " \u00a0draw ");
    EXPECT_EQ(in.required_text("prompt"), "draw");
    EXPECT_EQ(in.text("kind"), "  ");
    // trimmed and filled treat an all-space value as absent; otherwise filled keeps the raw,
    // untrimmed text.
    EXPECT_EQ(in.trimmed("kind"), std::nullopt);
    // A string outside the declared choices is refused, quoting its raw text.
    EXPECT_EQ(in.choice("kind", "image").error(), ToolOutput::failure("unknown kind '  '"));
    const json video = {{"kind", "video"}}, five = {{"kind", 5}}, script = {{"script", 3}};
    EXPECT_EQ(toolport::Arguments(params, video).choice("kind", "image"), "video");
    // A non-string kind gives the default rather than an error.
    EXPECT_EQ(toolport::Arguments(params, five).choice("kind", "image"), "image");
    EXPECT_EQ(in.number("speed"), 2.0);
    EXPECT_TRUE(in.flag("wait"));
    // The second argument of flag is a default, used only when the value is not a boolean; here
    // wait is true, so the value wins.
    EXPECT_TRUE(in.flag("wait", false));
    EXPECT_EQ(in.filled("prompt"), " \u00a0draw ");
    EXPECT_EQ(in.filled("kind"), std::nullopt);
    ASSERT_NE(in.object("timeline"), nullptr);
    EXPECT_EQ(*in.object("timeline"), json({{"clips", 1}}));
    // strings keeps only the string items and drops the 3.
    EXPECT_EQ(in.strings("paths"), (std::vector<std::string>{"a", "b"}));
    // value gives a pointer to the raw JSON, null when absent, and reads any declared argument
    // whatever its type.
    EXPECT_EQ(in.value("script"), nullptr);
    EXPECT_EQ(*toolport::Arguments(params, script).value("script"), json(3));
    EXPECT_EQ(*in.value("prompt"), json(" \u00a0draw "));

    // Non-object arguments and wrongly typed values behave alike. Every reader falls back to its
    // default, and required_text gives the declared message or the generated one.
    for (const json& other : {json(nullptr), json::array({"prompt"}), json("prompt"),
                              json({{"prompt", 7}, {"wait", "true"}, {"timeline", "{}"}, {"paths", "a"}})}) {
        SCOPED_TRACE(other.dump());
        toolport::Arguments lenient(params, other);
        EXPECT_EQ(lenient.text("prompt"), std::nullopt);
        EXPECT_FALSE(lenient.flag("wait"));
        EXPECT_TRUE(lenient.flag("wait", true));
        EXPECT_EQ(lenient.object("timeline"), nullptr);
        EXPECT_TRUE(lenient.strings("paths").empty());
        EXPECT_EQ(lenient.required_text("prompt").error(), ToolOutput::failure("prompt is required"));
        EXPECT_EQ(lenient.required_text("id").error(), ToolOutput::failure("id (a project id or name) is required"));
    }
}

TEST(Params, ReadingWhatIsNotDeclaredIsAFault) {
    const json empty = json::object();
    toolport::Arguments in(params, empty);
    // Names not in the table throw logic_error, and so does the wrong reader: integer on a text or
    // natural argument, natural on a plain integer one. missing on kind, which is not declared
    // needed, throws as well.
    EXPECT_THROW(in.text("model"), std::logic_error);
    EXPECT_THROW(in.value("model"), std::logic_error);
    EXPECT_THROW(in.integer("prompt"), std::logic_error);
    EXPECT_THROW(in.integer("limit"), std::logic_error);
    EXPECT_THROW(in.natural("n"), std::logic_error);
    EXPECT_THROW(in.missing("kind"), std::logic_error);
}

}  // namespace
