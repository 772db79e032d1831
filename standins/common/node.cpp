/*
 * Runs the server's node-lookup coroutine to its end on a private io_context and returns the name
 * it finds, keeping "localhost" if the lookup throws.
 */
#include "common/node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fleet/node.hpp"

namespace standin {

std::string node_name() {
    boost::asio::io_context context;
    std::string name = "localhost";
    boost::asio::co_spawn(context, fleet::fleet_node_id(), [&](std::exception_ptr error, std::string found) {
        if (!error) name = std::move(found);
    });
    context.run();
    return name;
}

}  // namespace standin
