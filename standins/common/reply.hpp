// What a stand-in subcommand answers: its standard output, its standard error
// and its exit status, as a value, so that handlers stay testable without a
// process. A table of named subcommands dispatches the arguments.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using nlohmann::json;
using Argv = std::span<const std::string>;

// Exit statuses: 0 success, 1 a refusal or failure of the request, 2 a
// malformed command line (unknown subcommand or option, missing value).
inline constexpr int failed = 1;
inline constexpr int usage = 2;

struct Reply {
    int status = 0;
    std::string out{};
    std::string err{};
};

// Success with this text on standard output.
Reply ok(std::string text);
// Success with the JSON value: compact when `as_json`, else indented for a reader.
Reply ok_json(const json& value, bool as_json = true);
// Failure with this text on standard error.
Reply fail(std::string text, int status = failed);

struct Context;
using Handler = std::function<Reply(const Context&, Argv)>;

struct Subcommand {
    std::string_view name;
    Handler run;
};

// Runs the subcommand that args[0] names with the remaining arguments, or
// refuses: "{program}: unknown subcommand '{x}' (one of: a, b, c)" or
// "{program}: a subcommand is required (one of: …)", status 2.
Reply dispatch(const Context& context, Argv args, std::string_view program, std::span<const Subcommand> table);

// Compact JSON with sorted keys; invalid UTF-8 replaced.
std::string dump(const json& value);

}  // namespace standin
