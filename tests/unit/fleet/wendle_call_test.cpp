// The builder helpers shared by the tools that run the companion.
#include "fleet/builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using toolport::json;

// Arrays nested `levels` deep, built by the parser (which does not recurse).
json nested_arrays(std::size_t levels) { return json::parse(std::string(levels, '[') + std::string(levels, ']')); }

// With no second argument the limit is 512 levels: 512 nested arrays pass and 513 fail. A scalar
// or an empty object counts as within. The 100000-level input is deep enough that a walker using
// one stack frame per level could exhaust the stack.
TEST(NestedWithin, CountsLevelsWithoutRecursing) {
    EXPECT_TRUE(fleet::nested_within(json(5)));
    EXPECT_TRUE(fleet::nested_within(json::object()));
    EXPECT_TRUE(fleet::nested_within(nested_arrays(512)));
    EXPECT_FALSE(fleet::nested_within(nested_arrays(513)));
    EXPECT_FALSE(fleet::nested_within(nested_arrays(100000)));
    // The deepest branch is the outer object, then a, then b's array, then the object holding c,
    // then c's array. That is five containers, so a limit of 5 passes and 4 fails.
    EXPECT_TRUE(fleet::nested_within(json::parse(R"({"a":{"b":[1,{"c":[]}]},"d":[[2]]})"), 5));
    EXPECT_FALSE(fleet::nested_within(json::parse(R"({"a":{"b":[1,{"c":[]}]},"d":[[2]]})"), 4));
    // Wide documents are no deeper than their deepest branch.
    json wide = json::array();
    // 10000 one-key objects inside one array are still only two levels deep.
    for (int i = 0; i < 10000; ++i) wide.push_back({{"k", i}});
    EXPECT_TRUE(fleet::nested_within(wide, 2));
}

// Each add_ helper appends its flag and value only when the value has the declared type and meets
// the declared range; otherwise it adds nothing, and finish still succeeds. Here n declared as
// text is skipped, n=7 fails the 1..6 range, and f=1.5 is not an integer. That leaves --s with its
// empty value, --n 7 and --big at the int64 maximum.
TEST(BuilderHelpers, OptionsAndItems) {
    namespace arg = toolport::arg;
    const json args = {{"s", ""}, {"n", 7}, {"big", 9223372036854775807LL}, {"f", 1.5}, {"list", {"a", 1, "", nullptr, "b"}}};
    const toolport::Params declared{arg::text("s"), arg::integer("n").range(1, 7), arg::integer("f").range(1, 6),
                                    arg::integer("big").at_least(0)};
    const toolport::Params n_as_text{arg::text("n")};
    const toolport::Params n_up_to_6{arg::integer("n").range(1, 6)};
    const toolport::Params lists{arg::list("list", toolport::Type::string), arg::list("s", toolport::Type::string)};
    const toolport::Arguments in(declared, args);
    fleet::CommandLine line(fleet::companion);
    fleet::add_string(line, in, "s", "--s");
    fleet::add_string(line, toolport::Arguments(n_as_text, args), "n", "--not-a-string");
    fleet::add_integer(line, in, "n", "--n");
    fleet::add_integer(line, toolport::Arguments(n_up_to_6, args), "n", "--over");
    fleet::add_integer(line, in, "f", "--float");
    fleet::add_integer(line, in, "big", "--big");
    auto argv = std::move(line).finish();
    ASSERT_TRUE(argv.has_value());
    EXPECT_EQ(*argv, (std::vector<std::string>{"--s", "", "--n", "7", "--big", "9223372036854775807"}));
    // strings keeps the string elements in order, empty ones included, and drops 1 and null. A
    // value that is not an array (s), or arguments that are not an object, give an empty list.
    EXPECT_EQ(toolport::Arguments(lists, args).strings("list"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(toolport::Arguments(lists, args).strings("s").empty());
    const json not_an_object = json::array({"a"});
    EXPECT_TRUE(toolport::Arguments(lists, not_an_object).strings("list").empty());
}

}  // namespace
