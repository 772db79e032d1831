// The token file's rules that need no server: every tool in one family, the
// patterns of allow and deny, and what an entry grants.
#include <gtest/gtest.h>

#include "access/tokens.hpp"
#include "catalogue.hpp"

namespace {

using toolport::json;

// Builds the catalogue with both optional tool groups on. Every tool must map to a non-empty
// family. Because per_family's operator[] defaults to zero, any family in tokens::toolsets that no
// tool uses fails the check below.
TEST(Toolsets, EveryToolOfTheCatalogueIsInOneFamily) {
    std::map<std::string, int> per_family;
    for (const auto& tool : build_catalogue({.trader = true, .agent_send = true})) {
        const auto family = tokens::toolset_of(tool.name);
        EXPECT_FALSE(family.empty()) << tool.name << " has no family";
        ++per_family[std::string(family)];
    }
    for (auto family : tokens::toolsets) EXPECT_GT(per_family[std::string(family)], 0) << family;
    // Names with the same prefix can fall in different families, project_list in ledger and
    // project_tree in knowledge, so the mapping is not by prefix alone.
    EXPECT_EQ(tokens::toolset_of("whatsapp_send"), "messaging");
    EXPECT_EQ(tokens::toolset_of("agent_send"), "agents");
    EXPECT_EQ(tokens::toolset_of("project_list"), "ledger");
    EXPECT_EQ(tokens::toolset_of("project_tree"), "knowledge");
}

// A star matches any run, even an empty one, so "work_" fits "work_*" and "ab" fits "a*b". The
// whole name must match, so "abc" fails "a*b". An empty pattern matches only the empty name.
TEST(Toolsets, PatternsMatchAnyRunWhereAStarStands) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"work_*", "work_list", true}, {"work_*", "work_", true},        {"work_*", "network_list", false},
        {"*_send", "lark_send", true}, {"*", "anything", true},         {"fs_read", "fs_read", true},
        {"fs_read", "fs_readx", false}, {"k*m*_c*", "kinemat_click", true}, {"", "", true},
        {"", "x", false},              {"a*b", "ab", true},             {"a*b", "abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens::glob_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(Toolsets, AnEntryGetsTheToolsItsRulesLeave) {
    // The second list is what read_only keeps, as the read_only case shows.
    const tokens::Offered offered{{"work_list", "work_file", "fs_read", "fs_list", "cron_add"}, {"work_list", "fs_read", "fs_list"}};
    // Wraps the fields in a one-entry token file with a label and a 64-character sha256. It
    // returns the granted names, which the expected lists show come back sorted.
    const auto granted = [&](json fields) {
        fields["label"] = "a";
        fields["sha256"] = std::string(64, 'a');
        const json file = {{"tokens", json::array({fields})}};
        auto entries = tokens::parse_tokens(file.dump(), "t.json", offered, "", std::chrono::seconds(10));
        EXPECT_TRUE(entries.has_value()) << (entries ? "" : entries.error());
        const auto& tools = *entries->at(0).principal->tools;
        return std::vector<std::string>(tools.begin(), tools.end());
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(granted(json::object()), (Names{"cron_add", "fs_list", "fs_read", "work_file", "work_list"}));
    // Toolsets narrow the grant to their families, so cron_add drops out.
    EXPECT_EQ(granted({{"toolsets", {"fs", "ledger"}}}), (Names{"fs_list", "fs_read", "work_file", "work_list"}));
    EXPECT_EQ(granted({{"read_only", true}}), (Names{"fs_list", "fs_read", "work_list"}));
    // Deny removes work_file even though "work_*" allows it.
    EXPECT_EQ(granted({{"allow", {"work_*", "fs_read"}}, {"deny", {"work_file"}}}), (Names{"fs_read", "work_list"}));
    EXPECT_EQ(granted({{"allow", json::array()}}), Names{});
    // Deny wins over allow whatever their order in the entry. An empty allow list grants nothing,
    // which is not the same as having no allow rule at all.
    EXPECT_EQ(granted({{"deny", {"*"}}, {"allow", {"*"}}}), Names{});
}

}  // namespace
