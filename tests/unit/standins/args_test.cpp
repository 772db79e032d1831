// Command lines as the stand-ins read them, and subcommand dispatch.
#include <gtest/gtest.h>

#include "common/args.hpp"
#include "common/store.hpp"
#include "common/text.hpp"

namespace {

using namespace standin;

// Records a test failure when parsing fails and returns an empty Parsed, so that the caller's
// checks still run.
Parsed parsed(std::vector<std::string> args, const OptionSpec& spec) {
    auto result = parse(args, spec);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(Parsed{});
}

TEST(StandinArgs, OnlyNamedOptionsAreOptions) {
    // With leading = 1 the first argument stays positional even though it matches the --json flag.
    const OptionSpec spec{.values = {"--to", "--add"}, .flags = {"--json"}, .leading = 1};
    // Trace: the first "--json" is leading; "a", the unknown "--other" and "-" are positional.
    // --to takes x, --add takes 1 and then 2, and the second --json sets the flag.
    const auto line = parsed({"--json", "a", "--to", "x", "--add", "1", "--other", "--add", "2", "--json", "-"}, spec);
    EXPECT_EQ(line.positional, (std::vector<std::string>{"--json", "a", "--other", "-"}));  // the first is leading
    EXPECT_EQ(line.value("--to"), "x");
    EXPECT_EQ(line.values("--add"), (std::vector<std::string>{"1", "2"}));
    // value() on a repeated option gives the last occurrence.
    EXPECT_EQ(line.value("--add"), "2");
    EXPECT_TRUE(line.flag("--json"));
    EXPECT_FALSE(line.value("--missing").has_value());

    // A value option takes the next argument as it is, whatever it looks like.
    const auto dashed = parsed({"a", "--to", "--json", "--add", "-", "--add", "--to", "-b"}, spec);
    EXPECT_EQ(dashed.positional, (std::vector<std::string>{"a", "-b"}));
    EXPECT_EQ(dashed.value("--to"), "--json");
    EXPECT_EQ(dashed.values("--add"), (std::vector<std::string>{"-", "--to"}));
    EXPECT_FALSE(dashed.flag("--json"));

    // A value option at the end with nothing after it is refused.
    const std::vector<std::string> dangling{"a", "--to"};
    const auto refused = parse(dangling, spec);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "--to needs a value");
}

TEST(StandinArgs, Numbers) {
    // integer rejects trailing text, an empty string and a value too large to fit. number rejects
    // a quoted number and "null".
    EXPECT_EQ(integer("42"), 42);
    EXPECT_EQ(integer("-4"), -4);
    EXPECT_FALSE(integer("4x").has_value());
    EXPECT_FALSE(integer("").has_value());
    EXPECT_FALSE(integer("99999999999999999999").has_value());
    EXPECT_EQ(number("2.5"), 2.5);
    EXPECT_FALSE(number("\"10\"").has_value());
    EXPECT_FALSE(number("null").has_value());
}

TEST(StandinArgs, DispatchRefusesUnknownSubcommands) {
    // A handler receives only the arguments after the subcommand name, so "one a b" gives 2.
    const Subcommand table[] = {
        {"one", [](const Context&, Argv args) { return ok("one got " + std::to_string(args.size())); }},
        {"two", [](const Context&, Argv) { return ok("two"); }},
    };
    const Context context{};
    const std::vector<std::string> known{"one", "a", "b"}, unknown{"three"}, none{};
    EXPECT_EQ(dispatch(context, known, "prog", table).out, "one got 2");
    const Reply refused = dispatch(context, unknown, "prog", table);
    EXPECT_EQ(refused.status, usage);
    // An unknown subcommand returns the usage status, with the table's names listed in table
    // order.
    EXPECT_EQ(refused.err, "prog: unknown subcommand 'three' (one of: one, two)");
    EXPECT_EQ(dispatch(context, none, "prog", table).err, "prog: a subcommand is required (one of: one, two)");
}

TEST(StandinArgs, NamesAndSlugs) {
    // plain_name allows spaces and inner dots. It rejects empty names, "..", a leading dot, either
    // slash and a newline.
    for (const char* name : {"wendle", "Lumafin OS", "a.b"}) EXPECT_TRUE(plain_name(name)) << name;
    for (const char* name : {"", "..", ".hidden", "a/b", "a\\b", "a\nb"}) EXPECT_FALSE(plain_name(name)) << name;
    // slug lowercases and turns each run of punctuation or spaces into one hyphen, with none at
    // either end. It returns "untitled" when nothing is left.
    EXPECT_EQ(slug("  Launch Plan: Q3 (draft)! "), "launch-plan-q3-draft");
    EXPECT_EQ(slug("¿?"), "untitled");
    for (const char* topic : {"fts-ranking", "a", "daily-2026-08-04"}) EXPECT_TRUE(kebab(topic)) << topic;
    // kebab needs lowercase letters or digits in groups joined by single hyphens, with no leading,
    // trailing or doubled hyphen.
    for (const char* topic : {"", "-a", "a-", "a--b", "Fts", "a_b"}) EXPECT_FALSE(kebab(topic)) << topic;
}

}  // namespace
