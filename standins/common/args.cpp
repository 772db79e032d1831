/*
 * Reads a subcommand's arguments against an OptionSpec into a Parsed value, and converts option
 * texts to numbers. parse walks the arguments once: leading and unnamed arguments become
 * positional, a value option takes the next argument whatever it is, and a flag is recorded.
 * parse_for turns a failure into the usage reply.
 */
#include "common/args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace standin {

std::optional<std::string> Parsed::value(std::string_view option) const {
    auto found = values_.find(option);
    if (found == values_.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
}

std::vector<std::string> Parsed::values(std::string_view option) const {
    auto found = values_.find(option);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
}

toolport::expected<Parsed, std::string> parse(Argv args, const OptionSpec& spec) {
    Parsed parsed;
    const auto named = [](const std::vector<std::string_view>& list, const std::string& arg) {
        return std::find(list.begin(), list.end(), arg) != list.end();
    };
    // For example, with values {"--every"}, leading 1 and the arguments --every x --every 5, the
    // first --every is positional, x is positional too, and --every gets 5.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i < spec.leading) {
            parsed.positional.push_back(arg);
        } else if (named(spec.values, arg)) {
            if (i + 1 >= args.size()) return toolport::unexpected(arg + " needs a value");
            parsed.values_[arg].push_back(args[++i]);
        } else if (named(spec.flags, arg)) {
            parsed.flags_.insert(arg);
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

std::optional<std::int64_t> integer(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes a leading minus but no plus or spaces; "12a" stops early and is refused.
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<double> number(std::string_view text) {
    // Parsed with exceptions off: bad text yields a discarded value, which fails is_number, as do
    // JSON strings and true.
    json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_number()) return std::nullopt;
    const double value = parsed.get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

Reply usage_error(std::string_view command, std::string_view text) {
    return fail(std::string(command) + ": " + std::string(text), usage);
}

toolport::expected<Parsed, Reply> parse_for(std::string_view command, Argv args, const OptionSpec& spec) {
    auto parsed = parse(args, spec);
    if (!parsed) return toolport::unexpected(usage_error(command, parsed.error()));
    return std::move(*parsed);
}

}  // namespace standin
