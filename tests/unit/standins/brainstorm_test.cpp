// Brainstorm outlines, their mermaid drawings and the file they live in.
#include <gtest/gtest.h>

#include "wendle/brainstorm_map.hpp"

namespace {

using namespace standin::wendle;

// Flattens a tree to text(child,child) so that a whole tree can be compared as one string.
std::string shape(const Thought& thought) {
    std::string out = thought.text;
    if (thought.children.empty()) return out;
    out += "(";
    for (std::size_t i = 0; i < thought.children.size(); ++i) out += (i ? "," : "") + shape(thought.children[i]);
    return out + ")";
}

TEST(StandinBrainstorm, OutlinesBecomeTrees) {
    // Bullets may be "-" or "*" and indentation may be spaces or tabs. A deeper jump nests under
    // the line above. In the third case, "b" at four spaces still lands beside "deep jump" under
    // c. Blank lines and empty bullets are skipped.
    const std::pair<const char*, const char*> cases[] = {
        {"- central idea\n  - a branch\n    - a branch off that\n  - another branch",
         "central idea(a branch(a branch off that),another branch)"},
        {"root\n\tchild\n\t\tgrand\nback at the top\n", "root(child(grand),back at the top)"},
        {"  - c\n        - deep jump\n    - b\n", "c(deep jump,b)"},
        {"\n\n- only\n   \n", "only"},
        {"* star\n  * bullets\n  -\n", "star(bullets)"},
    };
    for (const auto& [outline, tree] : cases) {
        SCOPED_TRACE(outline);
        auto parsed = parse_outline(outline);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(shape(*parsed), tree);
    }
    // An outline with only blank lines and empty bullets has no root, so it is refused.
    EXPECT_FALSE(parse_outline("  \n- \n").has_value());
}

TEST(StandinBrainstorm, DrawsMindMapsAndFlowcharts) {
    // Parentheses in text are written as #40; and #41;. A "cloud" root is drawn as root)…( and a
    // "circle" root as root((…)). The flowchart numbers nodes depth first and draws each edge from
    // the parent.
    Brainstorm brainstorm{"T", false, "cloud", *parse_outline("- c (x)\n  - a\n    - b\n  - d")};
    EXPECT_EQ(mermaid(brainstorm), "mindmap\n  root)c #40;x#41;(\n    a\n      b\n    d\n");
    brainstorm.root = "circle";
    EXPECT_EQ(mermaid(brainstorm), "mindmap\n  root((c #40;x#41;))\n    a\n      b\n    d\n");
    brainstorm.flowchart = true;
    brainstorm.root = "square";
    EXPECT_EQ(mermaid(brainstorm),
              "flowchart LR\n  n0[\"c #40;x#41;\"]\n  n0 --> n1[\"a\"]\n  n1 --> n2[\"b\"]\n  n0 --> n3[\"d\"]\n");
}

TEST(StandinBrainstorm, FilesReadBackAndGrow) {
    Brainstorm brainstorm{"Launch plan", true, "circle", *parse_outline("- launch\n  - Marketing\n  - build")};
    // Round trip: the tree written to file text must read back with the same title, flag, root
    // shape and tree.
    auto read = read_brainstorm(brainstorm_file(brainstorm));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, "Launch plan");
    EXPECT_TRUE(read->flowchart);
    EXPECT_EQ(read->root, "circle");
    EXPECT_EQ(shape(read->tree), "launch(Marketing,build)");

    // The search trims the query and ignores case but must match the whole text, so "market" finds
    // nothing. It returns pointers into the tree, and pushing a child edits read->tree itself.
    auto found = find_thoughts(read->tree, "  marketing ");
    ASSERT_EQ(found.size(), 1u);
    found.front()->children.push_back({"posters", {}});
    EXPECT_EQ(outline_text(read->tree), "- launch\n  - Marketing\n    - posters\n  - build\n");
    EXPECT_EQ(count_thoughts(read->tree), 4u);
    EXPECT_TRUE(find_thoughts(read->tree, "market").empty());
    // The file's text is a title heading followed by the outline of the current tree.
    EXPECT_EQ(brainstorm_text(brainstorm_file(*read)), "# Launch plan\n" + outline_text(read->tree));

    // A text holding only a mind-map drawing is not read as a brainstorm.
    EXPECT_FALSE(read_brainstorm("mindmap\n  root)x(\n").has_value());
}

}  // namespace
