/*
 * Converts between an indented outline, a tree of Thought nodes and a mermaid text file.
 * parse_outline builds the tree from text and outline_text writes it back. brainstorm_file writes
 * the title, the shape and the outline as "%% " comment lines, followed by the diagram from
 * mermaid(). read_brainstorm reads back only those header lines and reparses the outline, so the
 * diagram itself is never parsed. find_thoughts returns pointers into the caller's tree; a pointer
 * stays usable only while the vector holding that thought is not resized.
 */
#include "wendle/brainstorm_map.hpp"

#include <sstream>

#include "common/text.hpp"

namespace standin::wendle {

namespace {

// outline_mark has no trailing space because read_brainstorm compares it to a whole line; each
// outline line starts with outline_line.
constexpr std::string_view title_mark = "%% brainstorm: ", shape_mark = "%% shape: ", outline_mark = "%% outline:",
                           outline_line = "%% ";

// Removes spaces and tabs at both ends, plus a trailing carriage return left by CRLF input.
std::string strip(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
}

// Leading white space in columns (a tab is two) and the text after it.
std::pair<std::size_t, std::string_view> indent_of(std::string_view line) {
    std::size_t columns = 0, i = 0;
    for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) columns += line[i] == '\t' ? 2 : 1;
    return {columns, line.substr(i)};
}

// For example, "- idea" gives "idea"; a lone "-" or "*" gives empty text, which parse_outline
// skips.
std::string without_bullet(std::string_view text) {
    if (text.starts_with("- ") || text.starts_with("* "))
        text.remove_prefix(2);
    else if (text == "-" || text == "*")
        text = {};
    return strip(text);
}

void outline_into(const Thought& thought, std::size_t depth, std::string& out) {
    out += std::string(depth * 2, ' ') + "- " + thought.text + "\n";
    for (const Thought& child : thought.children) outline_into(child, depth + 1, out);
}

// Mermaid reads brackets, parentheses and braces as shapes: written as its
// entity codes they show as themselves.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '(':
                out += "#40;";
                break;
            case ')':
                out += "#41;";
                break;
            case '[':
                out += "#91;";
                break;
            case ']':
                out += "#93;";
                break;
            case '{':
                out += "#123;";
                break;
            case '}':
                out += "#125;";
                break;
            case '"':
                out += "#quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Any root other than circle or square is drawn with the cloud form, including values read from a
// hand-edited header.
std::string mindmap_root(const Brainstorm& brainstorm) {
    const std::string text = escaped(brainstorm.tree.text);
    if (brainstorm.root == "circle") return "root((" + text + "))";
    if (brainstorm.root == "square") return "root[" + text + "]";
    return "root)" + text + "(";
}

// mermaid() starts this at depth 2, so the root's children are indented 4 spaces under the 2-space
// root line.
void mindmap_into(const Thought& thought, std::size_t depth, std::string& out) {
    for (const Thought& child : thought.children) {
        out += std::string(depth * 2, ' ') + escaped(child.text) + "\n";
        mindmap_into(child, depth + 1, out);
    }
}

// Labels are quoted and escaped; "circle" and "cloud" get their own brackets, and every other
// shape gets square brackets.
std::string flowchart_node(std::size_t id, std::string_view text, std::string_view shape) {
    const std::string label = "\"" + escaped(text) + "\"";
    const std::string name = "n" + std::to_string(id);
    if (shape == "circle") return name + "((" + label + "))";
    if (shape == "cloud") return name + "([" + label + "])";
    return name + "[" + label + "]";
}

// Ids are handed out depth-first through next: the root is n0, its first child n1, that child's
// first child n2, the root's second child n3.
void flowchart_into(const Thought& thought, std::size_t id, std::size_t& next, std::string& out) {
    for (const Thought& child : thought.children) {
        const std::size_t child_id = next++;
        out += "  n" + std::to_string(id) + " --> " + flowchart_node(child_id, child.text, "square") + "\n";
        flowchart_into(child, child_id, next, out);
    }
}

// wanted must already be lower-cased and stripped, as find_thoughts does; the root itself can
// match.
void find_into(Thought& thought, const std::string& wanted, std::vector<Thought*>& found) {
    if (lower(strip(thought.text)) == wanted) found.push_back(&thought);
    for (Thought& child : thought.children) find_into(child, wanted, found);
}

}  // namespace

// The first non-blank line becomes the root whatever its indent. Each later line pops the stack
// until the top is shallower than it (the root is never popped) and becomes that top's child. With
// A at 0, "  B" at 2, "    C" at 4 and "  D" at 2, C hangs under B, and D pops C and B to become
// A's child.
toolport::expected<Thought, std::string> parse_outline(std::string_view outline) {
    struct Open {
        std::size_t indent;
        Thought* thought;
    };
    Thought root;
    std::vector<Open> open;  // the path from the root to the last thought
    std::istringstream lines{std::string(outline)};
    for (std::string line; std::getline(lines, line);) {
        auto [indent, rest] = indent_of(line);
        const std::string text = without_bullet(rest);
        if (text.empty()) continue;
        if (open.empty()) {
            root.text = text;
            open.push_back({indent, &root});
            continue;
        }
        while (open.size() > 1 && open.back().indent >= indent) open.pop_back();
        Thought& parent = *open.back().thought;
        parent.children.push_back(Thought{text, {}});
        // A line at or left of the root's indent is recorded one column deeper than the root, so
        // the next such line pops it and stays a sibling under the root.
        open.push_back({std::max(indent, open.front().indent + 1), &parent.children.back()});
    }
    // Empty or all-blank input has no root and is an error.
    if (open.empty()) return toolport::unexpected("the outline has no thoughts");
    return root;
}

std::string outline_text(const Thought& tree) {
    std::string out;
    outline_into(tree, 0, out);
    return out;
}

// Counts by recursion, so a lone root gives 1.
std::size_t count_thoughts(const Thought& tree) {
    std::size_t count = 1;
    for (const Thought& child : tree.children) count += count_thoughts(child);
    return count;
}

// In a flowchart only the root takes the chosen shape, and every other node is square; a mind map
// takes the shape through mindmap_root.
std::string mermaid(const Brainstorm& brainstorm) {
    std::string out;
    if (brainstorm.flowchart) {
        out = "flowchart LR\n  " + flowchart_node(0, brainstorm.tree.text, brainstorm.root) + "\n";
        std::size_t next = 1;
        flowchart_into(brainstorm.tree, 0, next, out);
        return out;
    }
    out = "mindmap\n  " + mindmap_root(brainstorm) + "\n";
    mindmap_into(brainstorm.tree, 2, out);
    return out;
}

// Header order: title line, shape line ("mindmap cloud" for instance), the outline mark, then each
// outline line prefixed "%% ".
std::string brainstorm_file(const Brainstorm& brainstorm) {
    std::string out = std::string(title_mark) + brainstorm.title + "\n";
    out += std::string(shape_mark) + (brainstorm.flowchart ? "flowchart" : "mindmap") + " " + brainstorm.root + "\n";
    out += std::string(outline_mark) + "\n";
    std::istringstream lines(outline_text(brainstorm.tree));
    for (std::string line; std::getline(lines, line);) out += std::string(outline_line) + line + "\n";
    return out + mermaid(brainstorm);
}

// Any line that is neither a marker nor a prefixed outline line ends the outline, so the diagram
// below it is ignored; a file with no outline makes parse_outline fail and gives the error below.
toolport::expected<Brainstorm, std::string> read_brainstorm(std::string_view file) {
    Brainstorm brainstorm;
    std::string outline;
    bool in_outline = false;
    std::istringstream lines{std::string(file)};
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with(title_mark)) {
            brainstorm.title = line.substr(title_mark.size());
        } else if (line.starts_with(shape_mark)) {
            std::istringstream shape(line.substr(shape_mark.size()));
            std::string format;
            shape >> format >> brainstorm.root;
            brainstorm.flowchart = format == "flowchart";
        } else if (line == outline_mark) {
            in_outline = true;
        } else if (in_outline && line.starts_with(outline_line)) {
            outline += line.substr(outline_line.size()) + "\n";
        } else {
            in_outline = false;
        }
    }
    auto tree = parse_outline(outline);
    if (!tree) return toolport::unexpected("not a brainstorm written by wendle (no outline in its header)");
    brainstorm.tree = std::move(*tree);
    return brainstorm;
}

// A file that does not parse as a brainstorm is returned as it stands, so it can still be
// searched.
std::string brainstorm_text(std::string_view file) {
    auto brainstorm = read_brainstorm(file);
    if (!brainstorm) return std::string(file);
    return "# " + brainstorm->title + "\n" + outline_text(brainstorm->tree);
}

// Lower-cases and strips `under` once here so that find_into compares with plain equality.
std::vector<Thought*> find_thoughts(Thought& tree, std::string_view under) {
    std::vector<Thought*> found;
    find_into(tree, lower(strip(under)), found);
    return found;
}

}  // namespace standin::wendle
