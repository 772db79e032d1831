// The HTTP request path on raw bytes: the input is everything a client sends
// on one connection (one request, several pipelined, or garbage). The
// server's own connection coroutine serves it over a socket pair, behind the
// same parser settings, limits, bearer, Origin and route gates as a real
// connection; the client half-closes after sending and reads every reply.
#include <sys/socket.h>

#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <toolport/serve.hpp>

#include "harness.hpp"

namespace {

using tcp = fuzz::asio::ip::tcp;
constexpr std::string_view token = "fuzz-token";

// The hub outlives every run; the server only borrows it.
std::shared_ptr<toolport::Toolport> shared_hub() {
    static std::shared_ptr<toolport::Toolport> hub(&fuzz::hub(), [](toolport::Toolport*) {});
    return hub;
}

fuzz::asio::awaitable<void> send_all(tcp::socket& client, std::string_view request) {
    // A server that stops reading leaves the rest unsent.
    co_await fuzz::asio::async_write(client, fuzz::asio::buffer(request.data(), request.size()),
                                     fuzz::asio::as_tuple(fuzz::asio::use_awaitable));
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
}

fuzz::asio::awaitable<void> read_all(tcp::socket& client, std::string& replies) {
    // Reads to the end of the connection.
    co_await fuzz::asio::async_read(client, fuzz::asio::dynamic_buffer(replies),
                                    fuzz::asio::as_tuple(fuzz::asio::use_awaitable));
}

void rethrow(std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
}

// The replies a connection sending `request` gets back.
std::string exchange(std::string_view request) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    fuzz::asio::io_context io;
    tcp::socket server_side(io), client(io);
    server_side.assign(tcp::v4(), fds[0]);
    client.assign(tcp::v4(), fds[1]);
    std::string replies;
    std::vector<std::string> origins{"https://app.example"};
    fuzz::asio::co_spawn(io,
                         toolport::serve_connection(std::move(server_side), shared_hub(),
                                                    toolport::single_token(std::string(token)), std::move(origins)),
                         rethrow);
    fuzz::asio::co_spawn(io, send_all(client, request), rethrow);
    fuzz::asio::co_spawn(io, read_all(client, replies), rethrow);
    io.run();
    return replies;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view request = fuzz::bytes(data, size);
    const std::string replies = exchange(request);
    // Something sent is answered by a status line or not at all.
    if (!replies.empty() && !replies.starts_with("HTTP/1.")) std::abort();
    // Without the bearer token nothing but a refusal (or 100 Continue) comes back.
    if (!contains(request, "Bearer " + std::string(token)) &&
        (contains(replies, "HTTP/1.1 2") || contains(replies, "HTTP/1.0 2")))
        std::abort();
    return 0;
}
