// One connection served without the listener: the request path as the server
// runs it, for driving it from bytes (the HTTP fuzz target).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <toolport/toolport.hpp>

namespace toolport {

// Serves the requests arriving on one connected socket, exactly as the server
// serves an accepted connection, until the connection ends.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<Toolport> hub,
                                       std::string token, std::vector<std::string> allowed_origins = {});

}  // namespace toolport
