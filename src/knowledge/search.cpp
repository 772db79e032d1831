/*
 * Turns a knowledge_search call into a companion `search` command and shapes its answer.
 * search_terms splits the query on Unicode white space and keeps quoted phrases whole.
 * knowledge_search_call passes each term as its own argument, together with --json, the hit limit
 * and any project, kind, since or exact filter given. shape_search then parses the JSON answer
 * and, unless `full` is set, removes each hit's "text" member before writing it back out pretty.
 * Error results, and answers that are not JSON or are nested too deeply, pass through as they
 * came.
 */
#include "knowledge/search.hpp"

#include <algorithm>
#include <cstdint>

#include "fleet/process/capped_json.hpp"
#include "knowledge/arguments.hpp"

namespace knowledge {

using toolport::json;
using toolport::ToolOutput;

namespace {

// The byte length of the UTF-8 sequence that starts with `lead` (a stray
// continuation byte counts as one).
std::size_t sequence_length(unsigned char lead) {
    // Only the lead byte is read. For example, 0xE2 gives 3 and a continuation byte such as 0x9C
    // gives 1. A sequence cut short at the end of the query is clipped by substr, so the loop
    // never reads past the end.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// True when the one character is Unicode white space (trimming leaves nothing).
bool is_space(std::string_view character) { return toolport::trim(character).empty(); }

}  // namespace

// Worked example: `fix "null ptr" bug` gives "fix", "null ptr" and "bug". An opening quote does
// not end the word in progress, so `ab"cd ef"` gives one term, "abcd ef". An unclosed quote runs
// to the end of the query, and an empty pair "" adds nothing.
std::vector<std::string> search_terms(std::string_view query) {
    std::vector<std::string> terms;
    std::string buffer;
    bool quoted = false;
    const auto emit = [&] {
        // Trimming also applies to quoted phrases, so `" a b "` gives "a b". A buffer of only
        // white space is dropped.
        if (auto term = toolport::trim(buffer); !term.empty()) terms.push_back(std::move(term));
        buffer.clear();
    };
    for (std::size_t i = 0; i < query.size();) {
        if (query[i] == '"') {
            if (quoted) emit();
            quoted = !quoted;
            ++i;
            continue;
        }
        const auto character = query.substr(i, sequence_length(static_cast<unsigned char>(query[i])));
        // White space splits terms only outside quotes. Inside quotes each character, spaces
        // included, is appended to the buffer.
        if (!quoted && is_space(character)) {
            emit();
        } else {
            buffer.append(character);
        }
        i += character.size();
    }
    emit();
    return terms;
}

namespace {

namespace arg = toolport::arg;

const toolport::Params params{
    arg::text("query", "words to search for; each is ranked independently, \"quote a phrase\" to match it whole")
        .needed("knowledge_search needs a query"),
    arg::text("project", "restrict to one project folder (e.g. 'wendle', 'LumafinOS'); omit to search all"),
    arg::text("kind", "restrict to one document kind; 'overview' is the maintained brief")
        .one_of({"overview", "progress", "plan", "research", "brainstorm", "other"}),
    arg::text("since", "only entries written within this window, e.g. '14d' or '36h'"),
    // A negative limit reads as absent; a huge one as the most.
    arg::integer("limit", "max hits (default 15)")
        .natural()
        .range(1, 100)
        .clamped()
        .stating(toolport::Stated::none)
        .or_else(15),
    arg::boolean("exact", "disable fuzzy matching — only literal substrings count (default false)"),
    arg::boolean("full",
                 "return each matching entry in full rather than a snippet; entries run to ~3k characters, so leave "
                 "off unless a snippet proved too short (default false)"),
};

void add_option(fleet::CommandLine& line, const toolport::Arguments& in, const char* key, const char* option) {
    if (auto value = in.trimmed(key)) line.option(option, key, std::move(*value));
}

}  // namespace

fleet::Built knowledge_search_call(const json& args) {
    const toolport::Arguments in(params, args);
    // An absent query, and a query of only spaces or quote marks, both leave no terms, so both
    // give the same refusal.
    auto terms = search_terms(in.trimmed("query").value_or(""));
    if (terms.empty()) return toolport::unexpected(in.missing("query"));
    fleet::CommandLine line(fleet::companion, {"search"});
    // Each term goes in as its own argument, so a quoted phrase that contains spaces reaches the
    // companion as one term.
    for (auto& term : terms) line.text("a term of query", std::move(term));
    // or_else(15) supplies a value whenever the limit is absent or negative, so the dereference
    // always has one. The limit is clamped to 1..100 before it is written as text.
    line.words({"--json", "-n"}).word(std::to_string(*in.natural("limit")));
    fleet::add_flag(line, in, "exact", "--exact");
    add_option(line, in, "project", "--project");
    add_option(line, in, "kind", "--kind");
    add_option(line, in, "since", "--since");
    return fleet::call_of(std::move(line), std::nullopt, knowledge_limit_seconds);
}

ToolOutput shape_search(const ToolOutput& result, const json& args) {
    // With `full` set, each hit keeps its whole entry text, and the result is returned without
    // being parsed.
    if (result.is_error || toolport::Arguments(params, args).flag("full")) return result;
    json answer = json::parse(result.text, nullptr, false);
    // Not JSON, or too deep to write out again: the answer as it came.
    if (answer.is_discarded() || !fleet::nested_within(answer)) return result;
    if (answer.is_object()) {
        // Only an object with a "hits" array is changed. Any other valid JSON is still rewritten
        // below in the pretty layout.
        if (auto hits = answer.find("hits"); hits != answer.end() && hits->is_array()) {
            for (auto& hit : *hits) {
                if (hit.is_object()) hit.erase("text");
            }
        }
    }
    // A rewritten answer goes out through fleet::capped_json_output instead of as the companion's
    // raw text.
    return fleet::capped_json_output(answer, fleet::JsonLayout::pretty);
}

toolport::Tool tool_knowledge_search() {
    return toolport::Tool(
        "knowledge_search",
        "Search the fleet's PROJECT knowledge by text: every repo's maintained brief (overview.md), mined progress "
        "logs, saved plans, brainstorms, and the shared cross-project research area. Use this to FIND knowledge when "
        "you cannot name the project or topic slug — it is the counterpart to project_brief/research_read, which "
        "need one. Ranked and fuzzy: each word is scored independently (typos still match) and results rank by how "
        "many words landed in the SAME entry, so a half-remembered query narrows the field instead of returning "
        "nothing. Quote a phrase to match it whole. NOT the same tree as vault_search (the personal Second Brain) "
        "and NOT the repo source (project_files/project_tree read that). Each hit carries the entry's own date, so "
        "`since` filters on when a fact was WRITTEN.",
        toolport::schema(params), fleet::program_handler(knowledge_search_call, shape_search));
}

}  // namespace knowledge
