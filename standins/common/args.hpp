// Command-line reading for the stand-ins. Only the options a subcommand names
// are options; every other argument is positional, so a message text or a
// search term is never taken for an option it does not name. The first
// `leading` arguments are positional whatever they look like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/expected.hpp>

#include "common/reply.hpp"

namespace standin {

struct OptionSpec {
    std::vector<std::string_view> values{};  // options followed by one value, e.g. "--every"
    std::vector<std::string_view> flags{};   // lone options, e.g. "--json"
    std::size_t leading = 0;
};

class Parsed {
public:
    std::vector<std::string> positional;

    // The last value given for the option, if any.
    std::optional<std::string> value(std::string_view option) const;
    // Every value given for a repeatable option, in order.
    std::vector<std::string> values(std::string_view option) const;
    bool flag(std::string_view option) const { return flags_.contains(option); }

private:
    friend toolport::expected<Parsed, std::string> parse(Argv args, const OptionSpec& spec);
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
    std::set<std::string, std::less<>> flags_;
};

// Failure: "{option} needs a value" when a value option ends the line.
toolport::expected<Parsed, std::string> parse(Argv args, const OptionSpec& spec);

// A decimal integer, the whole text (an optional leading minus); none otherwise.
std::optional<std::int64_t> integer(std::string_view text);
// A finite decimal number (JSON number syntax); none otherwise.
std::optional<double> number(std::string_view text);

// parse(), with a failure turned into the usage reply "{command}: {error}".
toolport::expected<Parsed, Reply> parse_for(std::string_view command, Argv args, const OptionSpec& spec);

// The usage reply "{command}: {text}" with status 2.
Reply usage_error(std::string_view command, std::string_view text);

}  // namespace standin
