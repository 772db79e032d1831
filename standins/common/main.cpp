#include "common/main.hpp"

#include <ctime>
#include <exception>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/store.hpp"
#include "fleet/files/paths.hpp"

namespace standin {

namespace {

void write_line(std::ostream& stream, const std::string& text) {
    if (text.empty()) return;
    stream << text;
    if (text.back() != '\n') stream << '\n';
    stream.flush();
}

std::string read_stdin() { return std::string(std::istreambuf_iterator<char>(std::cin), {}); }

}  // namespace

int run_main(int argc, char** argv, std::string_view program, std::span<const Subcommand> table) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    Reply reply;
    try {
        const Context context{fleet::fleet_home(), read_stdin, static_cast<std::int64_t>(std::time(nullptr))};
        reply = dispatch(context, args, program, table);
    } catch (const std::exception& error) {
        reply = fail(std::string(program) + ": internal error: " + error.what());
    }
    write_line(std::cout, reply.out);
    write_line(std::cerr, reply.err);
    return reply.status;
}

}  // namespace standin
