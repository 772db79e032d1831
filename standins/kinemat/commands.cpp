/*
 * Maps each kinemat subcommand name to its handler; the acts all share one refusal, which acting
 * binds to each act's own name.
 */
#include "kinemat/commands.hpp"

namespace standin::kinemat {

namespace {

Handler acting(std::string_view name) {
    // The string_view is captured as is, so the name must outlive the handler, as the literals in
    // table do.
    return [name](const Context&, Argv args) { return act(name, args); };
}

const Subcommand table[] = {
    {"check", check},
    {"apps", apps},
    {"read", read},
    {"snapshot", snapshot},
    {"screenshot", screenshot},
    {"wait", wait},
    {"click", acting("click")},
    {"type", acting("type")},
    {"key", acting("key")},
    {"press", acting("press")},
    {"scroll", acting("scroll")},
    {"drag", acting("drag")},
    {"hover", acting("hover")},
    {"run", acting("run")},
    {"dom", dom},
};

}  // namespace

std::span<const Subcommand> subcommands() { return table; }

}  // namespace standin::kinemat
