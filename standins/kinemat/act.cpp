// kinemat's acts: all refused, none performed.
#include "kinemat/commands.hpp"

namespace standin::kinemat {

Reply act(std::string_view name, Argv) {
    return fail(std::string(no_gui) + " — '" + std::string(name) + "' was not performed");
}

}  // namespace standin::kinemat
