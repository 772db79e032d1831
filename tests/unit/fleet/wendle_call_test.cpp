// The builder helpers shared by the tools that run the companion.
#include "fleet/builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using toolport::json;

// Arrays nested `levels` deep, built by the parser (which does not recurse).
json nested_arrays(std::size_t levels) { return json::parse(std::string(levels, '[') + std::string(levels, ']')); }

TEST(NestedWithin, CountsLevelsWithoutRecursing) {
    EXPECT_TRUE(fleet::nested_within(json(5)));
    EXPECT_TRUE(fleet::nested_within(json::object()));
    EXPECT_TRUE(fleet::nested_within(nested_arrays(512)));
    EXPECT_FALSE(fleet::nested_within(nested_arrays(513)));
    EXPECT_FALSE(fleet::nested_within(nested_arrays(100000)));
    EXPECT_TRUE(fleet::nested_within(json::parse(R"({"a":{"b":[1,{"c":[]}]},"d":[[2]]})"), 5));
    EXPECT_FALSE(fleet::nested_within(json::parse(R"({"a":{"b":[1,{"c":[]}]},"d":[[2]]})"), 4));
    // Wide documents are no deeper than their deepest branch.
    json wide = json::array();
    for (int i = 0; i < 10000; ++i) wide.push_back({{"k", i}});
    EXPECT_TRUE(fleet::nested_within(wide, 2));
}

TEST(BuilderHelpers, OptionsAndItems) {
    const json args = {{"s", ""}, {"n", 7}, {"big", 9223372036854775807LL}, {"f", 1.5}, {"list", {"a", 1, "", nullptr, "b"}}};
    fleet::CommandLine line(fleet::companion);
    fleet::add_string(line, args, "s", "--s");
    fleet::add_string(line, args, "n", "--not-a-string");
    fleet::add_integer(line, args, "n", "--n", 1, 7);
    fleet::add_integer(line, args, "n", "--over", 1, 6);
    fleet::add_integer(line, args, "f", "--float", 1, 6);
    fleet::add_integer(line, args, "big", "--big", 0, 9223372036854775807LL);
    auto argv = std::move(line).finish();
    ASSERT_TRUE(argv.has_value());
    EXPECT_EQ(*argv, (std::vector<std::string>{"--s", "", "--n", "7", "--big", "9223372036854775807"}));
    EXPECT_EQ(fleet::string_items(args, "list"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(fleet::string_items(args, "s").empty());
    EXPECT_TRUE(fleet::string_items(json::array({"a"}), "list").empty());
}

}  // namespace
