// Brainstorms as files: an indented outline read into a tree of thoughts,
// drawn as a mermaid mind map or flowchart. The file keeps the outline in
// mermaid comments above the diagram, so that growing it redraws from the
// thoughts themselves.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/expected.hpp>

namespace standin::wendle {

struct Thought {
    std::string text;
    std::vector<Thought> children;
};

struct Brainstorm {
    std::string title;
    bool flowchart = false;
    std::string root = "cloud";  // cloud, circle or square
    Thought tree;
};

// An indented list: one thought per line, two spaces per level (a tab counts
// as two), an optional "- " or "* " bullet; the first line is the central
// idea. Deeper jumps hang off the nearest shallower thought.
toolport::expected<Thought, std::string> parse_outline(std::string_view outline);
// The outline back as text, "- " bullets, two spaces per level.
std::string outline_text(const Thought& tree);
// How many thoughts the tree holds, the central one included.
std::size_t count_thoughts(const Thought& tree);

// The mermaid diagram alone.
std::string mermaid(const Brainstorm& brainstorm);
// The whole file: comment header with title, shape and outline, then the diagram.
std::string brainstorm_file(const Brainstorm& brainstorm);
// A file written by brainstorm_file read back.
toolport::expected<Brainstorm, std::string> read_brainstorm(std::string_view file);
// The searchable text of a brainstorm file: its title and its thoughts.
std::string brainstorm_text(std::string_view file);

// Every thought whose text equals `under` ignoring ASCII case and the blanks
// around it.
std::vector<Thought*> find_thoughts(Thought& tree, std::string_view under);

}  // namespace standin::wendle
