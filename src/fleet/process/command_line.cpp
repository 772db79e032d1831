/*
 * Builds argument lists in which every caller-supplied value is checked before it is appended.
 * text and option run reads_as_given on the value, and keep_first_refusal stores the first
 * failure; later appends still happen. finish, callable once on an rvalue, hands back either the
 * arguments or that refusal as a failure output, and call_of turns the result into a Call for the
 * same Program.
 */
#include "fleet/process/command_line.hpp"

namespace fleet {

toolport::Result<void> reads_as_given(const Program& program, std::string_view key, std::string_view value,
                                      Place place) {
    const std::string name(program.name);
    // For a dash_is_stdin program a bare "-" is refused wherever it stands, while a leading '-' is
    // refused only when alone, so text("pattern", "-v") fails but option("-e", "pattern", "-v")
    // passes.
    if (program.dash_is_stdin && value == "-")
        return toolport::unexpected("refused: " + std::string(key) + " is '-', which " + name +
                                    " reads as standard input; nothing was run");
    if (place == Place::alone && value.starts_with('-'))
        return toolport::unexpected("refused: " + std::string(key) + " begins with '-', so " + name +
                                    " could take it for an option; nothing was run");
    return {};
}

CommandLine::CommandLine(const Program& program, std::initializer_list<std::string_view> words) : program_(&program) {
    this->words(words);
}

CommandLine& CommandLine::word(std::string word) {
    args_.push_back(std::move(word));
    return *this;
}

CommandLine& CommandLine::words(std::initializer_list<std::string_view> words) {
    for (auto word : words) args_.emplace_back(word);
    return *this;
}

CommandLine& CommandLine::text(std::string_view key, std::string value) {
    keep_first_refusal(reads_as_given(*program_, key, value, Place::alone));
    args_.push_back(std::move(value));
    return *this;
}

CommandLine& CommandLine::option(std::string_view option, std::string_view key, std::string value) {
    keep_first_refusal(reads_as_given(*program_, key, value, Place::after_option));
    args_.emplace_back(option);
    args_.push_back(std::move(value));
    return *this;
}

void CommandLine::keep_first_refusal(toolport::Result<void> read) {
    if (!refusal_ && !read) refusal_ = std::move(read.error());
}

toolport::expected<std::vector<std::string>, toolport::ToolOutput> CommandLine::finish() && {
    if (refusal_) return toolport::unexpected(toolport::ToolOutput::failure(std::move(*refusal_)));
    return std::move(args_);
}

Built call_of(CommandLine line, std::optional<std::string> input, std::int64_t limit) {
    // The reference is taken before line is moved from; it stays valid because CommandLine only
    // points at the Program.
    const Program& program = line.program();
    auto args = std::move(line).finish();
    if (!args) return toolport::unexpected(std::move(args.error()));
    return Call{&program, std::move(*args), std::move(input), limit};
}

}  // namespace fleet
