#include "common/main.hpp"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/args.hpp"
#include "common/store.hpp"
#include "fleet/files/paths.hpp"

namespace standin {

namespace {

void write_line(std::ostream& stream, const std::string& text) {
    // An empty text writes nothing, not even a newline; a missing final newline is added.
    if (text.empty()) return;
    stream << text;
    if (text.back() != '\n') stream << '\n';
    stream.flush();
}

std::string read_stdin() { return std::string(std::istreambuf_iterator<char>(std::cin), {}); }

constexpr const char* render_seconds_variable = "WENDLE_STANDIN_RENDER_SECONDS";
constexpr std::int64_t default_render_seconds = 10, longest_render_seconds = 600;

// 10 s unless WENDLE_STANDIN_RENDER_SECONDS gives whole seconds up to 600:
// long enough that a client sees a call outlast the server's 3 s, which
// makes it a task for a client that speaks tasks. Tests give 0.
Result<std::int64_t> render_seconds() {
    const char* given = std::getenv(render_seconds_variable);
    // Unset or empty gives 10; "0" gives 0; "601", "-1" or "abc" give an error.
    if (!given || !*given) return default_render_seconds;
    auto seconds = integer(given);
    if (!seconds || *seconds < 0 || *seconds > longest_render_seconds) {
        return toolport::unexpected(std::string(render_seconds_variable) + " must be whole seconds from 0 to " +
                                    std::to_string(longest_render_seconds) + ", not '" + given + "'");
    }
    return *seconds;
}

}  // namespace

int run_main(int argc, char** argv, std::string_view program, std::span<const Subcommand> table) {
    // Drops the program's own name; min keeps an argc of 0 from reading past argv.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    Reply reply;
    try {
        // read_stdin is passed uncalled, so stdin is read only if something calls it; a bad render
        // setting travels in the context as an error rather than failing here.
        const Context context{fleet::fleet_home(), read_stdin, static_cast<std::int64_t>(std::time(nullptr)),
                              render_seconds()};
        reply = dispatch(context, args, program, table);
    } catch (const std::exception& error) {
        reply = fail(std::string(program) + ": internal error: " + error.what());
    }
    write_line(std::cout, reply.out);
    write_line(std::cerr, reply.err);
    return reply.status;
}

}  // namespace standin
