// Running the GUI-automation tool `kinemat`, and the pieces every GUI tool
// shares: the invocation a builder returns, the argument conventions and the
// tool record around a builder.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <toolport/toolport.hpp>

#include "fleet/process.hpp"
#include "fleet/schema.hpp"
#include "fleet/wendle.hpp"
#include "fleet/wendle_call.hpp"

namespace gui {

using toolport::json;
using toolport::ToolOutput;

// Limits in seconds: reads, acts (the operator may have to answer the Touch
// ID prompt first) and the long act chains.
inline constexpr std::int64_t read_limit = 30;
inline constexpr std::int64_t act_limit = 120;
inline constexpr std::int64_t chain_limit = 180;

// One kinemat run: the argument list (the subcommand first) and its limit.
struct Invocation {
    std::vector<std::string> args;
    std::int64_t limit = read_limit;
    bool operator==(const Invocation&) const = default;
};

// An invocation, or the refusal answered without running anything.
using Built = std::expected<Invocation, ToolOutput>;
using Builder = Built (*)(const json& args);

// kinemat reads nothing from standard input; only a text standing on its own
// could be taken for an option.
inline constexpr fleet::Reader kinemat_reader{"kinemat", false};
// The invocation of a finished command line, or the refusal it holds.
Built invocation_of(fleet::CommandLine line, std::int64_t limit);

// home/.local/bin/kinemat when it is a regular file, else "kinemat" on PATH.
std::string kinemat_bin();

// The runner's texts for one outcome of running kinemat with `args`.
fleet::RunResult kinemat_result(const fleet::Outcome& outcome, const std::vector<std::string>& args,
                                std::int64_t limit_seconds);

// Runs kinemat (stdin /dev/null) and awaits its end or the limit; a child
// that outlives the limit is left running.
boost::asio::awaitable<fleet::RunResult> run_kinemat(std::vector<std::string> args, std::int64_t limit_seconds);

// A tool whose handler builds the invocation, answers a refusal as it is,
// and otherwise returns the runner's result unchanged.
toolport::Tool kinemat_tool(std::string name, std::string description, json schema, Builder build);

// The argument conventions of the GUI tools besides fleet::add_string. Each
// appends the option and the value only when the member has the right type:
// an integer fitting int64 as decimal text, a flag when JSON true.
void add_int(fleet::CommandLine& line, const json& args, std::string_view key, const char* option);
void add_flag(fleet::CommandLine& line, const json& args, std::string_view key, const char* option);

// The schema pieces every tool family shares.
using fleet::object_schema;
using fleet::property;

}  // namespace gui
