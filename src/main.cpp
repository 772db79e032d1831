// velmora-mcp: reads its configuration from the environment and serves the
// tool catalogue over HTTP until the listener fails.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <toolport/serve.hpp>

#include "access/tokens.hpp"
#include "catalogue.hpp"
#include "config.hpp"
#include "fleet/platform/platform.hpp"
#include "fleet/process/process.hpp"
#include "sqlite/sqlite.hpp"

int main() {
#ifdef VELMORA_PLANTED_FAULTS
    // Sanitizer builds only: a fault on demand, so that the end-to-end
    // fixture's check of the server's standard error can be seen to fire.
    if (const char* fault = std::getenv("VELMORA_PLANTED_FAULT")) {
        const std::string_view which(fault);
        volatile int top = 0x7fffffff;
        volatile int past = 4;
        if (which == "signed-overflow") top = top + 1;
        if (which == "heap-overflow") top = std::make_unique<char[]>(4)[past];
        if (which == "leak") return new int[8]{} != nullptr ? 0 : 1;
    }
#endif
    // A client hanging up or a child closing its stdin must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Room for many connections and the files and pipes of their calls.
    fleet::raise_descriptor_limit();
    fleet::tune_allocator();
    fleet::set_child_limits(max_children(), queue_seconds());
    sqlite::configure_library();

    const char* addr_env = std::getenv("VELMORA_MCP_ADDR");
    const std::string addr = addr_env && toolport::valid_utf8(addr_env) ? addr_env : std::string(default_addr);

    auto hub = std::make_shared<toolport::Toolport>("velmora", "0.1.0", instructions,
                                                     build_catalogue(switches_from_env()), catalogue_hints(),
                                                     catalogue_long_tools());
    hub->use_task_store(open_task_store(), task_caps());
    const char* token = std::getenv("VELMORA_MCP_BEARER");
    auto access = open_access(token, hub->tools());
    if (!access) {
        std::cerr << access.error() << std::flush;
        return 78;
    }
    if (token) {
        if (auto warning = weak_token_warning(token)) std::cerr << *warning << std::flush;
        if (auto warning = unmatchable_token_warning(token)) std::cerr << *warning << std::flush;
    }

    auto address = parse_addr(addr);
    if (!address) {
        std::cerr << "velmora-mcp: bad addr " << addr << ": " << address.error() << "\n" << std::flush;
        return 1;
    }
    if (auto warning = exposed_address_warning(*address)) std::cerr << *warning << std::flush;
    std::cerr << "velmora-mcp serving on http://" << addr << "/mcp\n" << std::flush;
    (*access)->watch();
    tokens::reload_on_hangup();
    std::string failure = toolport::serve_standalone(std::move(hub), *address, std::move(*access),
                                                         allowed_origins(std::getenv("VELMORA_MCP_ALLOWED_ORIGINS")));
    std::cerr << "velmora-mcp: " << failure << "\n" << std::flush;
    return 1;
}
