// velmora-check: lists every file, folder and program the server will use,
// resolved as the server resolves them, and says whether each is usable.
// Exit status 1 when anything is marked FIX.
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fleet/node.hpp"
#include "setup/check.hpp"

int main() {
    boost::asio::io_context io;
    auto node = boost::asio::co_spawn(io, fleet::fleet_node_id(), boost::asio::use_future);
    io.run();
    const auto findings = setup::check_all(node.get());
    std::cout << setup::render(findings);
    for (const auto& finding : findings)
        if (finding.verdict == setup::Verdict::fix) return 1;
    return 0;
}
