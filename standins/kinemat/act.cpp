// kinemat's acts and its browser DOM subcommand: all refused, none performed.
#include "kinemat/commands.hpp"

namespace standin::kinemat {

Reply act(std::string_view name, Argv) {
    return fail(std::string(no_gui) + " — '" + std::string(name) + "' was not performed");
}

Reply dom(const Context&, Argv args) {
    if (args.empty()) return fail("kinemat dom: a sub-operation is required (list, map, find, click)", usage);
    const std::string& sub = args[0];
    if (sub != "list" && sub != "map" && sub != "find" && sub != "click") {
        return fail("kinemat dom: unknown sub-operation '" + sub + "' (list, map, find, click)", usage);
    }
    return fail(std::string(no_gui) + ": no debuggable browser or tab to " + sub);
}

}  // namespace standin::kinemat
