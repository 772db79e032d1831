/*
 * Builds replies and picks the handler for a command line: dispatch matches the first argument
 * against the table by exact name, in table order, and passes the rest on. A missing or unmatched
 * subcommand is refused with the list of every name.
 */
#include "common/reply.hpp"

namespace standin {

Reply ok(std::string text) { return Reply{0, std::move(text), {}}; }

Reply ok_json(const json& value, bool as_json) {
    if (as_json) return ok(dump(value));
    // Two-space indent; invalid UTF-8 is replaced here too, as in dump.
    return ok(value.dump(2, ' ', false, json::error_handler_t::replace));
}

Reply fail(std::string text, int status) { return Reply{status, {}, std::move(text)}; }

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

std::string names(std::span<const Subcommand> table) {
    std::string joined;
    for (const auto& entry : table) {
        // The separator goes only between names, giving a, b, c.
        if (!joined.empty()) joined += ", ";
        joined += entry.name;
    }
    return joined;
}

}  // namespace

Reply dispatch(const Context& context, Argv args, std::string_view program, std::span<const Subcommand> table) {
    if (args.empty()) {
        return fail(std::string(program) + ": a subcommand is required (one of: " + names(table) + ")", usage);
    }
    for (const auto& entry : table) {
        if (args[0] == entry.name) return entry.run(context, args.subspan(1));
    }
    return fail(std::string(program) + ": unknown subcommand '" + args[0] + "' (one of: " + names(table) + ")", usage);
}

}  // namespace standin
