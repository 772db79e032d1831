// wendle-trade diary: "diary --read N" prints the last N entries as text;
// "diary TEXT --tag TAG" appends one to trade/diary.jsonl.
#include "common/args.hpp"
#include "common/text.hpp"
#include "wendle-trade/commands.hpp"

namespace standin::trade {

namespace {

// Prints the last count entries, oldest first. With 5 entries and --read 3, first is 2, so indexes
// 2 to 4 print; a count above the number of entries prints them all. Lines that are not JSON
// objects are skipped, and missing fields print as empty.
Reply read_diary(const Context& context, std::string_view count_text) {
    auto count = integer(count_text);
    if (!count || *count < 1) return usage_error("wendle-trade diary", "--read needs a whole number of at least 1");
    const auto entries = read_json_lines(diary_file(context));
    if (entries.empty()) return ok("(the diary is empty: " + diary_file(context).string() + ")");
    std::string out;
    const std::size_t first = entries.size() > static_cast<std::size_t>(*count) ? entries.size() - *count : 0;
    for (std::size_t i = first; i < entries.size(); ++i) {
        const json& entry = entries[i];
        if (!entry.is_object()) continue;
        out += entry.value("at", "") + " [" + entry.value("tag", "") + "] " + entry.value("text", "") + "\n\n";
    }
    return ok(out);
}

}  // namespace

Reply diary(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle-trade diary";
    auto parsed = parse_for(command, args, {.values = {"--read", "--tag"}});
    if (!parsed) return parsed.error();
    // --read takes over, so any TEXT or --tag given with it is ignored.
    if (auto count = parsed->value("--read")) return read_diary(context, *count);
    // Positional words are joined with spaces, so the text may be given unquoted.
    const std::string text = toolport::trim(join(parsed->positional, " "));
    if (text.empty())
        return fail(std::string(command) + ": text is required (diary TEXT --tag TAG, or diary --read N)");
    // A missing --tag is recorded as an empty tag.
    json entry = {{"at", stamp(context)}, {"tag", parsed->value("--tag").value_or("")}, {"text", text}};
    if (auto appended = append_line(diary_file(context), dump(entry)); !appended) {
        return fail(std::string(command) + ": " + appended.error());
    }
    return ok("diary entry recorded → " + diary_file(context).string());
}

}  // namespace standin::trade
