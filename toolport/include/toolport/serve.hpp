// The HTTP server around the hub. Kept apart from toolport.hpp so that only
// the code that serves sockets compiles Asio's networking headers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <toolport/access.hpp>
#include <toolport/hub.hpp>

namespace toolport {

// Serves the hub on the address with one worker thread per core until the
// listener fails; returns the error text. Every request needs a token that
// `access` knows; requests from a browser page need a loopback origin or
// one of `allowed_origins`.
std::string serve_standalone(std::shared_ptr<Toolport> hub, asio::ip::tcp::endpoint address,
                             std::shared_ptr<const Access> access, std::vector<std::string> allowed_origins = {});

// Serves the requests arriving on one connected socket, exactly as the server
// serves an accepted connection, until the connection ends: the request path
// without the listener, for driving it from bytes (the HTTP fuzz target).
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<Toolport> hub,
                                       std::shared_ptr<const Access> access,
                                       std::vector<std::string> allowed_origins = {});

}  // namespace toolport
