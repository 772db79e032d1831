// Command lines for the outside programs, put together from our own words and
// a caller's texts, so that a caller's text reaches the program as the value
// it is: never as an option, never as the companion's "read standard input".
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/process/program.hpp"

namespace fleet {

// Where a caller's text stands: on its own, or right after an option name.
enum class Place { alone, after_option };

// Each program takes an argument that begins with "-" for an option unless it
// directly follows an option name that takes a value; the companion also
// reads an argument that is exactly "-", wherever it stands, from standard
// input (Program::dash_is_stdin).
//
// Whether `program` reads the caller's text `value` of the argument `key`,
// standing at `place`, as that text. The failure says why it would take it
// for something else: "refused: {key} is '-', which {program} reads as
// standard input; nothing was run", or "refused: {key} begins with '-', so
// {program} could take it for an option; nothing was run".
toolport::Result<void> reads_as_given(const Program& program, std::string_view key, std::string_view value,
                                      Place place);

// An argument list being put together. Our own words go in as they are; a
// caller's text goes in only where the program reads it as that text. The
// first one that it would read as something else is kept as the refusal, and
// the list is then never handed out, so nothing is run.
class CommandLine {
public:
    explicit CommandLine(const Program& program, std::initializer_list<std::string_view> words = {});

    // Our own words: subcommands, option names, flags, numbers we wrote.
    CommandLine& word(std::string word);
    CommandLine& words(std::initializer_list<std::string_view> words);
    // A caller's text on its own; `key` names the argument it came from.
    CommandLine& text(std::string_view key, std::string value);
    // One of our option names, then a caller's text as its value.
    CommandLine& option(std::string_view option, std::string_view key, std::string value);

    // The arguments, or the failure output that refuses the call.
    toolport::expected<std::vector<std::string>, toolport::ToolOutput> finish() &&;
    const Program& program() const { return *program_; }

private:
    void keep_first_refusal(toolport::Result<void> read);

    const Program* program_;
    std::vector<std::string> args_;
    std::optional<std::string> refusal_;
};

// The call of a finished command line, or the refusal it holds.
Built call_of(CommandLine line, std::optional<std::string> input, std::int64_t limit);

}  // namespace fleet
