// The HTTP/1.1 server: Beast over Asio coroutines, one worker per core.
#include <toolport/hub.hpp>
#include <toolport/serve.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <iostream>
#include <list>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace toolport {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using asio::experimental::awaitable_operators::operator||;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds write_timeout{30};
// How often an open event stream carries a comment line when idle.
constexpr std::chrono::seconds stream_keep_alive{25};
constexpr std::chrono::seconds drain_timeout{2};
constexpr std::size_t drain_limit = 4 * 1024 * 1024;
// A new connection must send its first whole header sooner than a working
// one its next request: an idle flood gives way before it fills the table.
constexpr std::chrono::seconds first_header_timeout{10};
// What a connection's read buffer may hold unparsed: a header section (the
// parser allows 8 KiB), a chunk-size line with its extensions, or the whole
// trailer section. Below 64 KiB, so no single trailer field can reach the
// size the header container refuses by throwing.
constexpr std::size_t read_buffer_limit = 60 * 1024;

using Request = http::request<http::string_body>;

std::optional<std::string_view> header(const Request& request, http::field field) {
    auto it = request.find(field);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

std::optional<std::string_view> header(const Request& request, std::string_view name) {
    auto it = request.find(beast::string_view(name.data(), name.size()));
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

HttpResponse plain(unsigned status, std::string text = "") { return {status, std::move(text), false, std::nullopt}; }

// Whether a reply of this status carries a body, and so its length.
bool has_body(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// The status line and header fields of a reply, in the order and words Beast
// wrote them: the type, the session, the connection's fate, the length. Unlike
// Beast, no length goes with a status that has no body (204, 304).
std::string reply_head(const HttpResponse& reply, unsigned version, bool keep_alive) {
    const auto status = static_cast<http::status>(reply.status);
    const beast::string_view reason = http::obsolete_reason(status);
    std::string head;
    head.reserve(160);
    head.append("HTTP/").append(std::to_string(version / 10)).append(".").append(std::to_string(version % 10));
    head.append(" ").append(std::to_string(reply.status)).append(" ").append(reason.data(), reason.size());
    head.append("\r\n");
    const std::size_t length = reply.length();
    if (reply.json_body) head.append("Content-Type: application/json\r\n");
    else if (length > 0) head.append("Content-Type: text/plain; charset=utf-8\r\n");
    if (reply.session) head.append("mcp-session-id: ").append(*reply.session).append("\r\n");
    if (reply.retry_after) head.append("Retry-After: ").append(std::to_string(*reply.retry_after)).append("\r\n");
    if (version < 11 && keep_alive) head.append("Connection: keep-alive\r\n");
    if (version >= 11 && !keep_alive) head.append("Connection: close\r\n");
    if (has_body(reply.status)) head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    head.append("\r\n");
    return head;
}

// Sends the reply in one gathered write: its head, its body and the kept text
// it splices in, none of them copied into another buffer.
asio::awaitable<bool> write(beast::tcp_stream& stream, HttpResponse& reply, unsigned version, bool keep_alive) {
    const std::string head = reply_head(reply, version, keep_alive);
    const std::string_view kept = reply.kept ? std::string_view(*reply.kept) : std::string_view();
    const std::array<asio::const_buffer, 4> pieces{asio::buffer(head), asio::buffer(reply.body), asio::buffer(kept),
                                                   asio::buffer(reply.tail)};
    stream.expires_after(write_timeout);
    auto [ec, n] = co_await asio::async_write(stream, pieces, use_tuple);
    co_return !ec;
}

// Ends a connection whose request body may be unread: without the drain the
// client could see a reset instead of the reply.
asio::awaitable<void> close_gracefully(beast::tcp_stream& stream) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(drain_timeout);
    std::array<char, 16384> sink;
    for (std::size_t drained = 0; drained < drain_limit;) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
        if (ec) break;
        drained += n;
    }
    stream.socket().close(ignored);
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, HttpResponse& reply, unsigned version) {
    co_await write(stream, reply, version, false);
    co_await close_gracefully(stream);
}

struct Body {
    std::optional<std::string> text;  // none: refused with `refusal`
    HttpResponse refusal;
};

Body refused(unsigned status, std::string text) { return Body{std::nullopt, plain(status, std::move(text))}; }

// Chunk extensions count against the body limit with the chunk data. The
// trailer section is held whole in the read buffer, so its cap is the buffer's.
class ChunkBudget {
public:
    void operator()(std::uint64_t size, beast::string_view extensions, beast::error_code& ec) {
        used_ += size + extensions.size();
        if (used_ > body_limit) ec = http::error::body_limit;
    }

private:
    std::uint64_t used_ = 0;
};

Body read_failure(const beast::error_code& ec) {
    if (ec == http::error::body_limit) return refused(413, "request body exceeds 2 MiB\n");
    if (ec == http::error::buffer_overflow) return refused(431, "request fields too large\n");
    return refused(400, "malformed request\n");
}

bool peer_gone(const beast::error_code& ec) {
    return ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::operation_aborted;
}

// What the server keeps of one connection: the stream, and whether the table
// has asked it to give way to a new one.
struct Connection;
using Seats = std::list<std::weak_ptr<Connection>>;
struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    bool reclaimable = false;  // waiting for a header or reading a body; on the connection's loop only
    std::atomic<bool> reclaimed = false;
    // Under the table's lock: the connection's one entry, made at admission.
    // It is kept in `own` while the connection waits nowhere and spliced into
    // the queue where it waits to be reclaimed while it does (`queue`), so
    // that no request allocates or frees a node.
    Seats own;
    Seats* queue = nullptr;
    Seats::iterator slot{};
};

// The open connections, capped below the descriptor limit. Those waiting for
// a header (never sent one yet, or idle between requests) and those still
// reading a request body are kept in the order they started; at the cap the
// longest waiting one is closed to admit a new one, else the longest reading
// one, so that neither an idle flood nor bodies trickled a byte at a time can
// keep fresh clients out. Connections running a call are never reclaimed.
class ConnectionTable {
public:
    explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

    // False when the table is full of connections running calls. An admitted
    // connection waits for its first header from here on, so it can give way
    // to the next one even before its coroutine has started.
    bool admit(const std::shared_ptr<Connection>& connection) {
        connection->slot = connection->own.insert(connection->own.end(), connection);
        std::lock_guard lock(mutex_);
        if (open_ >= cap_) {
            Seats& victims = !idle_.empty() ? idle_ : reading_;
            if (victims.empty()) return false;
            reclaim(victims);
        }
        ++open_;
        insert(*connection, idle_);
        return true;
    }

    void waiting(Connection& connection) { queue(connection, idle_); }
    void reading(Connection& connection) { queue(connection, reading_); }

    void working(Connection& connection) {
        std::lock_guard lock(mutex_);
        forget(connection);
    }

    void leave(Connection& connection) {
        std::lock_guard lock(mutex_);
        forget(connection);
        --open_;
        if (connection.reclaimed) --giving_way_;
    }

    // True while a connection reclaimed for a newcomer is still closing: the
    // next one waits for it. Each newcomer is accepted before the one it
    // replaces has closed, so a burst of them would otherwise hold twice their
    // descriptors and eat the reserve the tools' files and pipes need.
    bool making_room() {
        std::lock_guard lock(mutex_);
        return giving_way_ > 0;
    }

private:
    void queue(Connection& connection, Seats& seats) {
        std::lock_guard lock(mutex_);
        forget(connection);
        if (!connection.reclaimed) insert(connection, seats);
    }

    static void insert(Connection& connection, Seats& seats) {
        seats.splice(seats.end(), connection.own, connection.slot);
        connection.queue = &seats;
    }

    static void forget(Connection& connection) {
        if (connection.queue) connection.own.splice(connection.own.end(), *connection.queue, connection.slot);
        connection.queue = nullptr;
    }

    // Asks the longest waiting of `victims` to close. A connection in a queue
    // is alive unless its coroutine never ran; such an entry is just dropped.
    void reclaim(Seats& victims) {
        auto victim = victims.front().lock();
        if (!victim) {
            victims.pop_front();
            return;
        }
        forget(*victim);
        victim->reclaimed = true;
        ++giving_way_;
        asio::post(victim->stream.get_executor(), [victim] {
            if (victim->reclaimable) victim->stream.cancel();
        });
    }

    std::mutex mutex_;
    std::size_t cap_;
    std::size_t open_ = 0;
    std::size_t giving_way_ = 0;  // reclaimed, not yet closed
    Seats idle_;     // waiting for a header, longest waiting first
    Seats reading_;  // reading a body, longest reading first
};

// The gates and tables every connection shares.
struct Server {
    Server(std::shared_ptr<Toolport> hub, std::shared_ptr<const Access> access, std::vector<std::string> allowed_origins,
           std::size_t connection_cap)
        : hub(std::move(hub)), access(std::move(access)), allowed_origins(std::move(allowed_origins)),
          connections(connection_cap) {}
    std::shared_ptr<Toolport> hub;
    std::shared_ptr<const Access> access;
    std::vector<std::string> allowed_origins;
    ConnectionTable connections;
};

// Reads the next request's header. Waiting for it, the connection may be
// reclaimed for a new one.
asio::awaitable<beast::error_code> read_header(const std::shared_ptr<Connection>& self, Server& server,
                                               beast::flat_buffer& buffer,
                                               http::request_parser<http::string_body>& parser, bool first) {
    Connection& connection = *self;
    connection.stream.expires_after(first ? std::chrono::seconds(first_header_timeout) : request_read_timeout);
    server.connections.waiting(*self);
    if (connection.reclaimed) co_return asio::error::operation_aborted;  // asked to give way before the read
    connection.reclaimable = true;
    auto [ec, n] = co_await http::async_read_header(connection.stream, buffer, parser, use_tuple);
    connection.reclaimable = false;
    server.connections.working(connection);
    co_return ec;
}

// Parses what the buffer already holds of the body: a small body usually
// arrives with its header, and needs no further read.
beast::error_code parse_buffered(beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser) {
    beast::error_code ec;
    parser.eager(true);
    while (!parser.is_done() && buffer.size() > 0) {
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) return {};
        if (ec || used == 0) break;
    }
    return ec;
}

// Reads the rest of the body from the socket. Reading, the connection may be
// reclaimed for a new one; it is then closed without an answer.
asio::awaitable<beast::error_code> read_rest(const std::shared_ptr<Connection>& self, Server& server,
                                             beast::flat_buffer& buffer,
                                             http::request_parser<http::string_body>& parser) {
    server.connections.reading(*self);
    if (self->reclaimed) co_return asio::error::operation_aborted;
    self->reclaimable = true;
    self->stream.expires_after(request_read_timeout);
    auto [ec, n] = co_await http::async_read(self->stream, buffer, parser, use_tuple);
    self->reclaimable = false;
    server.connections.working(*self);
    co_return ec;
}

// A transfer coding other than plain "chunked" (gzip, "gzip, chunked", two
// lines): the parser would read such a body as empty, and a proxy that
// decodes it would see another request than the one run.
bool unsupported_coding(const http::request<http::string_body>& request) {
    const std::size_t lines = request.count(http::field::transfer_encoding);
    if (lines == 0) return false;
    const auto value = header(request, http::field::transfer_encoding);
    return lines > 1 || !value || !beast::iequals(trim(*value), "chunked");
}

// Reads the body of a request that passed the gates.
asio::awaitable<Body> read_body(const std::shared_ptr<Connection>& self, Server& server, beast::flat_buffer& buffer,
                                http::request_parser<http::string_body>& parser) {
    if (unsupported_coding(parser.get())) {
        Body refused_coding = refused(400, "Transfer-Encoding other than chunked is not supported\n");
        co_return refused_coding;
    }
    if (auto length = parser.content_length(); length && *length > body_limit) {
        Body too_large = refused(413, "request body exceeds 2 MiB\n");
        co_return too_large;
    }
    if (auto expect = header(parser.get(), http::field::expect); expect && beast::iequals(*expect, "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
        co_await http::async_write(self->stream, go_on, use_tuple);
    }
    parser.body_limit(body_limit);
    ChunkBudget budget;
    parser.on_chunk_header(budget);
    beast::error_code ec = parse_buffered(buffer, parser);
    if (!ec && !parser.is_done()) ec = co_await read_rest(self, server, buffer, parser);
    Body read;
    if (ec) read = read_failure(ec);
    else if (!valid_utf8(parser.get().body())) read = refused(400, "request body is not valid UTF-8\n");
    else read.text = std::move(parser.get().body());
    co_return read;
}

// Completes when the client has closed the connection (end of stream or a
// reset) while its call runs. Bytes it sends meanwhile (a pipelined request)
// are left for the next request to read, and end the watching: the call then
// runs to its end.
asio::awaitable<void> peer_closed(tcp::socket& socket) {
    for (;;) {
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
        if (ec) co_return;
        char byte;
        const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) co_return;
        asio::steady_timer never(socket.get_executor(), asio::steady_timer::time_point::max());
        co_await never.async_wait(use_tuple);
        co_return;
    }
}

// Sends part of an event stream's body, chunked where HTTP/1.1 allows.
asio::awaitable<bool> send_event(beast::tcp_stream& stream, std::string_view text, bool chunked) {
    stream.expires_after(write_timeout);
    beast::error_code ec;
    if (chunked) {
        std::tie(ec, std::ignore) = co_await asio::async_write(stream, http::make_chunk(asio::buffer(text)), use_tuple);
    } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(stream, asio::buffer(text), use_tuple);
    }
    stream.expires_never();
    co_return !ec;
}

// Holds a listen subscription's event stream open until the client leaves,
// with a comment line now and then so that idle proxies keep it. When the
// table needs the connection for a new one, the stream ends with the
// subscription's result, as the server's own graceful end.
asio::awaitable<void> hold_stream(const std::shared_ptr<Connection>& self, Server& server, const HttpResponse& reply,
                                  unsigned version) {
    beast::tcp_stream& stream = self->stream;
    const bool chunked = version >= 11;
    http::response<http::empty_body> head{http::status::ok, version};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-cache");
    head.set("x-accel-buffering", "no");
    head.keep_alive(false);
    head.chunked(chunked);
    http::response_serializer<http::empty_body> serializer(head);
    stream.expires_after(write_timeout);
    auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple);
    if (ec || !co_await send_event(stream, reply.body, chunked)) co_return;
    asio::steady_timer pause(stream.get_executor());
    for (;;) {
        server.connections.waiting(*self);
        self->reclaimable = true;
        if (self->reclaimed) break;
        pause.expires_after(stream_keep_alive);
        auto first = co_await (peer_closed(stream.socket()) || pause.async_wait(asio::use_awaitable));
        self->reclaimable = false;
        server.connections.working(*self);
        if (self->reclaimed) break;
        if (first.index() == 0 || !co_await send_event(stream, ":\n\n", chunked)) co_return;
    }
    self->reclaimable = false;
    if (co_await send_event(stream, reply.stream_end, chunked) && chunked) {
        stream.expires_after(write_timeout);
        co_await asio::async_write(stream, http::make_chunk_last(), use_tuple);
    }
}

// A header sent on two lines is refused rather than read by its first: a
// proxy that reads another line would judge a request other than the one run.
bool repeated(const Request& request, http::field field) { return request.count(field) > 1; }

// The first protocol header sent on more than one line, or empty.
std::string_view repeated_protocol_header(const Request& request) {
    for (std::string_view name : {"MCP-Protocol-Version", "Mcp-Method", "Mcp-Name"}) {
        if (request.count(beast::string_view(name.data(), name.size())) > 1) return name;
    }
    return {};
}

// The gates before the endpoint: the bearer token (which finds the
// principal), the origin, the path, then the headers that narrow the
// principal for this request. The refusal, or the request's principal.
expected<PrincipalPtr, HttpResponse> gate(const Request& request, const Server& server) {
    const auto authorization = header(request, http::field::authorization);
    auto principal = repeated(request, http::field::authorization) ? std::nullopt : server.access->find(authorization);
    if (!principal) return unexpected(plain(401));
    if (repeated(request, http::field::origin) ||
        !origin_allowed(header(request, http::field::origin), server.allowed_origins))
        return unexpected(plain(403));
    const std::string_view target(request.target().data(), request.target().size());
    if (!router(target)) return unexpected(plain(404));
    const Narrowing narrowing{header(request, "x-velmora-toolsets"), header(request, "x-velmora-read-only")};
    auto narrowed = server.access->narrowed(std::move(*principal), narrowing);
    if (!narrowed) {
        return unexpected(json_response(400, std::nullopt, rpc_error(nullptr, -32600, "invalid request: " + narrowed.error())));
    }
    return std::move(*narrowed);
}

// Serves one request; answers false when the connection is to be closed.
asio::awaitable<bool> serve_one(const std::shared_ptr<Connection>& self, beast::flat_buffer& buffer, Server& server,
                                bool first) {
    beast::tcp_stream& stream = self->stream;
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);  // enforced once the bearer check has passed
    auto ec = co_await read_header(self, server, buffer, parser, first);
    if (ec) {
        HttpResponse refusal = ec == http::error::header_limit || ec == http::error::buffer_overflow
                                         ? plain(431, "request header fields too large\n")
                                         : plain(400, "malformed request\n");
        if (!peer_gone(ec)) co_await refuse(stream, refusal, 11);
        co_return false;
    }
    const Request& request = parser.get();
    const unsigned version = request.version();
    auto principal = gate(request, server);
    if (!principal) {
        co_await refuse(stream, principal.error(), version);
        co_return false;
    }
    std::string body;
    if (request.method() == http::verb::post) {
        Body read = co_await read_body(self, server, buffer, parser);
        if (!read.text) {
            if (self->reclaimed) co_return false;  // cut short to seat a new connection
            co_await refuse(stream, read.refusal, version);
            co_return false;
        }
        body = std::move(*read.text);
    }
    const bool keep_alive = parser.is_done() && parser.get().keep_alive() && !self->reclaimed;
    const std::string_view method(request.method_string().data(), request.method_string().size());
    stream.expires_never();  // a tool call may take as long as its own limits allow
    const RequestHeaders headers{header(request, "mcp-session-id"), header(request, "mcp-protocol-version"),
                                 header(request, "mcp-method"), header(request, "mcp-name"),
                                 repeated_protocol_header(request), std::move(*principal)};
    PeerGone peer_gone = [&stream] { return peer_closed(stream.socket()); };
    HttpResponse reply = co_await endpoint(*server.hub, method, headers, std::move(body), std::move(peer_gone));
    if (reply.delivery == HttpResponse::Delivery::drop) co_return false;  // nobody is left to answer
    if (reply.delivery == HttpResponse::Delivery::stream) {
        co_await hold_stream(self, server, reply, version);
        co_return false;
    }
    if (!keep_alive) {
        co_await refuse(stream, reply, version);
        co_return false;
    }
    co_return co_await write(stream, reply, version, true);
}

void log_dropped(std::string_view what) {
    std::cerr << "velmora-mcp: closed a connection after an internal error: " << what << "\n" << std::flush;
}

// Leaves the table however the connection's coroutine ends, also when its
// frame is destroyed unfinished.
struct TableSeat {
    ConnectionTable& table;
    Connection& connection;
    ~TableSeat() { table.leave(connection); }
};

asio::awaitable<void> connection(std::shared_ptr<Connection> self, std::shared_ptr<Server> server) {
    TableSeat seat{server->connections, *self};
    beast::flat_buffer buffer(read_buffer_limit);
    try {
        for (bool first = true; !self->reclaimed && co_await serve_one(self, buffer, *server, first); first = false) {
        }
    } catch (const std::exception& e) {
        log_dropped(e.what());
    } catch (...) {
        log_dropped("unknown exception");
    }
    beast::error_code ignored;
    self->stream.socket().close(ignored);
}

bool out_of_descriptors(const beast::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// One event loop per worker thread, each run by that thread alone. A
// connection lives on one loop, so its coroutine, its timers and its socket's
// completions never run on two threads at once: no strand to pass through,
// and no queue or lock that the workers share. New connections go to the
// loops in turn.
class Loops {
public:
    explicit Loops(unsigned count) {
        for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<asio::io_context>(1));
    }
    asio::io_context& first() { return *loops_.front(); }
    asio::io_context& next() { return *loops_[next_++ % loops_.size()]; }  // the accept loop's alone
    std::size_t size() const { return loops_.size(); }
    asio::io_context& operator[](std::size_t i) { return *loops_[i]; }
    void stop() {
        for (auto& loop : loops_) loop->stop();
    }

private:
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    std::size_t next_ = 0;
};

// A child started while the socket is open must not inherit it: the runner
// closes what it finds at the spawn, and a socket accepted meanwhile would
// slip through where the system cannot close a range at once.
void close_on_exec(int fd) {
    if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

asio::awaitable<std::string> accept_loop(tcp::acceptor& acceptor, Loops& loops, std::shared_ptr<Server> server) {
    for (;;) {
        while (server->connections.making_room()) {
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(1));
            co_await pause.async_wait(use_tuple);
        }
        asio::io_context& loop = loops.next();
        auto [ec, socket] = co_await acceptor.async_accept(loop, use_tuple);
        if (out_of_descriptors(ec)) {
            // Back off and keep serving the connections already open.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        if (ec == asio::error::connection_aborted) continue;
        if (ec) co_return ec.message();
        close_on_exec(socket.native_handle());
        auto admitted = std::make_shared<Connection>(std::move(socket));
        if (!server->connections.admit(admitted)) continue;  // every seat is working: the socket closes here
        asio::co_spawn(loop, connection(std::move(admitted), server), asio::detached);
    }
}

// How many connections may be open under the soft descriptor limit (which
// the program raises before it serves): a quarter of the descriptors stays
// free for what tool calls open (files, pipes, ledger connections).
std::size_t connection_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
    const auto descriptors = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1u << 24));
    return std::max<std::size_t>(descriptors - descriptors / 4, 16);
}

// An exception thrown inside an I/O operation's completion (the HTTP parser
// runs there) leaves the connection's coroutine unfinished and unwinds
// through the runtime: log it and keep the worker running. The operation and
// the coroutine waiting on it are destroyed on the way, which closes that
// connection alone.
void run_worker(asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            log_dropped(e.what());
        } catch (...) {
            log_dropped("unknown exception");
        }
    }
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Toolport> hub,
                                       std::shared_ptr<const Access> access,
                                       std::vector<std::string> allowed_origins) {
    auto server = std::make_shared<Server>(std::move(hub), std::move(access), std::move(allowed_origins), 1);
    auto self = std::make_shared<Connection>(std::move(socket));
    server->connections.admit(self);
    co_await connection(std::move(self), std::move(server));
}

std::string serve_standalone(std::shared_ptr<Toolport> hub, tcp::endpoint address, std::shared_ptr<const Access> access,
                             std::vector<std::string> allowed_origins) {
    Loops loops(std::max(1u, std::thread::hardware_concurrency()));
    tcp::acceptor acceptor(loops.first());
    beast::error_code ec;
    acceptor.open(address.protocol(), ec);
    if (!ec) close_on_exec(acceptor.native_handle());
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(address, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return ec.message();

    std::string failure = "server stopped";
    auto server = std::make_shared<Server>(std::move(hub), std::move(access), std::move(allowed_origins),
                                           connection_cap());
    asio::co_spawn(loops.first(), accept_loop(acceptor, loops, std::move(server)),
                   [&](std::exception_ptr error, std::string text) {
                       failure = error ? "server failed" : std::move(text);
                       loops.stop();
                   });
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    for (std::size_t i = 0; i < loops.size(); ++i) busy.push_back(asio::make_work_guard(loops[i]));
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < loops.size(); ++i) threads.emplace_back([&loops, i] { run_worker(loops[i]); });
    run_worker(loops.first());
    loops.stop();
    threads.clear();
    return failure;
}

}  // namespace toolport
