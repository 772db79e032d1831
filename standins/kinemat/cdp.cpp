#include "kinemat/cdp.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/text.hpp"

namespace standin::kinemat::cdp {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<beast::tcp_stream>;

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

std::string no_browser(int port, const std::string& reason) {
    return "no browser answers on the DevTools port " + std::to_string(port) + " (" + reason +
           ") — start one with `chromium --headless --remote-debugging-port=" + std::to_string(port) +
           "`, or run `make run`, which starts the demo's browser";
}

Result<json> failed(std::string text) { return toolport::unexpected(std::move(text)); }

// Connects to the port on loopback; the failure says how to start a browser.
asio::awaitable<Result<json>> connect(beast::tcp_stream& stream, int port) {
    beast::error_code error;
    // The port is narrowed to 16 bits, so callers pass 1 to 65535.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    // On success the empty json value is only a signal; callers read nothing from it.
    Result<json> outcome = error ? failed(no_browser(port, error.message())) : Result<json>(json());
    co_return outcome;
}

// GET /json/list: every target the browser has, as JSON.
asio::awaitable<Result<json>> targets(int port) {
    auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream stream(executor);
    Result<json> outcome = co_await connect(stream, port);
    if (!outcome) co_return outcome;
    // An HTTP GET with version 11, Beast's encoding of 1.1, which is why a Host header is set.
    http::request<http::empty_body> request{http::verb::get, "/json/list", 11};
    request.set(http::field::host, loopback(port));
    beast::error_code error;
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, error));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    // The read happens only after a successful write, and one error variable carries the first
    // failure of either step.
    if (!error) co_await http::async_read(stream, buffer, response, asio::redirect_error(asio::use_awaitable, error));
    // A body that is not JSON is discarded rather than thrown, then fails the array test below.
    json listed = error ? json() : json::parse(response.body(), nullptr, false);
    if (error) {
        outcome = failed(no_browser(port, "its tab list could not be read: " + error.message()));
    } else if (response.result() != http::status::ok || !listed.is_array()) {
        outcome = failed(no_browser(port, "what answers there is not a DevTools endpoint"));
    } else {
        outcome = std::move(listed);
    }
    co_return outcome;
}

std::optional<Tab> choose(const json& listed, const std::optional<std::string>& pick) {
    for (const json& target : listed) {
        // Only targets of type page are used; every other target type is skipped.
        if (!target.is_object() || target.value("type", "") != "page") continue;
        Tab tab{target.value("url", ""), target.value("title", ""), target.value("webSocketDebuggerUrl", "")};
        const auto path_at = tab.socket_path.find("/devtools/");
        if (path_at == std::string::npos) continue;
        tab.socket_path.erase(0, path_at);
        // Without pick the first page tab wins; with one, the first whose url or title contains it
        // when both are lowered.
        if (!pick || lower(tab.url).find(lower(*pick)) != std::string::npos ||
            lower(tab.title).find(lower(*pick)) != std::string::npos) {
            return tab;
        }
    }
    return std::nullopt;
}

// A call's "result", or its "error" as a failure naming the method.
Result<json> reply_result(const std::string& method, const json& reply) {
    // A reply with neither member counts as a success with an empty object.
    if (!reply.contains("error")) return reply.contains("result") ? reply["result"] : json::object();
    const json& problem = reply["error"];
    // Uses the browser's message when the error is an object holding one, otherwise the error as
    // JSON text.
    return failed(method + ": " + (problem.is_object() ? problem.value("message", problem.dump()) : problem.dump()));
}

class SocketSession final : public Session {
public:
    explicit SocketSession(Socket& socket) : socket_(socket) {}

    asio::awaitable<Result<json>> call(std::string method, json params) override {
        // Ids start at 1 and rise by one per call on this session, so each reply can be matched to
        // its own call.
        const int id = ++last_id_;
        const std::string message = dump(json{{"id", id}, {"method", method}, {"params", std::move(params)}});
        beast::error_code error;
        co_await socket_.async_write(asio::buffer(message), asio::redirect_error(asio::use_awaitable, error));
        // This failure stands when the write fails and the loop below never runs.
        Result<json> outcome = failed(method + ": the DevTools connection failed");
        while (!error) {
            beast::flat_buffer buffer;
            co_await socket_.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
            if (error) break;
            json reply = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            if (!reply.is_object() || reply.value("id", 0) != id) continue;  // an event, or another call's reply
            outcome = reply_result(method, reply);
            co_return outcome;
        }
        outcome = failed(method + ": the DevTools connection failed: " + error.message());
        co_return outcome;
    }

private:
    Socket& socket_;
    int last_id_ = 0;
};

asio::awaitable<Result<json>> session_on(int port, std::optional<std::string> pick, Work work) {
    Result<json> outcome = co_await targets(port);
    if (!outcome) co_return outcome;
    const auto tab = choose(*outcome, pick);
    if (!tab) {
        outcome = failed("the browser on DevTools port " + std::to_string(port) + " has no page tab" +
                         (pick ? " whose url or title contains '" + *pick + "'" : std::string()));
        co_return outcome;
    }
    Socket socket(co_await asio::this_coro::executor);
    outcome = co_await connect(beast::get_lowest_layer(socket), port);
    if (!outcome) co_return outcome;
    beast::error_code error;
    const std::string host = loopback(port);
    co_await socket.async_handshake(host, tab->socket_path, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        outcome = failed(no_browser(port, "the tab's DevTools socket refused: " + error.message()));
        co_return outcome;
    }
    socket.read_message_max(64 * 1024 * 1024);  // a screenshot of a large page
    SocketSession session(socket);
    outcome = co_await work(session, *tab);
    // A normal close frame ends the session; its error is not checked, so a failed close leaves
    // the work's result in place.
    co_await socket.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, error));
    co_return outcome;
}

}  // namespace

Result<json> on_tab(int port, const std::optional<std::string>& pick, const Work& work, std::chrono::seconds limit) {
    asio::io_context context;
    std::optional<Result<json>> outcome;
    // The handler keeps the coroutine's result, or turns an exception that escaped it into a
    // failure text.
    asio::co_spawn(context, session_on(port, pick, work), [&](std::exception_ptr thrown, Result<json> done) {
        if (!thrown) {
            outcome = std::move(done);
            return;
        }
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& error) {
            outcome = toolport::unexpected(std::string("the DevTools session failed: ") + error.what());
        }
    });
    // Runs the handlers on this thread for at most limit; if time runs out first the session is
    // left unfinished and outcome stays empty.
    context.run_for(limit);
    // An empty outcome means session_on had not completed, e.g. a browser that accepts the
    // connection but sends nothing back within the limit.
    if (!outcome) {
        return toolport::unexpected("the browser on DevTools port " + std::to_string(port) + " did not answer within " +
                               std::to_string(limit.count()) + "s");
    }
    return std::move(*outcome);
}

asio::awaitable<Result<json>> evaluate(Session& session, std::string expression) {
    // returnByValue asks for the value as JSON rather than an object handle, and awaitPromise
    // makes the call wait for a returned promise to settle.
    json params = {{"expression", std::move(expression)}, {"returnByValue", true}, {"awaitPromise", true}};
    const std::string method = "Runtime.evaluate";
    Result<json> outcome = co_await session.call(method, std::move(params));
    if (!outcome) co_return outcome;
    if (outcome->contains("exceptionDetails")) {
        const json& details = (*outcome)["exceptionDetails"];
        // The thrown value's description comes first, then the details' text, then a fixed phrase.
        const json& thrown = details.contains("exception") ? details["exception"] : json::object();
        outcome = failed("the page script failed: " +
                         thrown.value("description", details.value("text", std::string("an exception"))));
    } else {
        // A result without a value member, as for undefined, becomes null.
        outcome = outcome->contains("result") ? (*outcome)["result"].value("value", json(nullptr)) : json(nullptr);
    }
    co_return outcome;
}

std::optional<int> recorded_port(const Context& context) {
    // A missing file reads as an empty object; one that cannot be read or parsed also gives none.
    auto recorded = read_json(context.home / "kinemat" / "browser.json", json::object());
    if (!recorded || !recorded->is_object()) return std::nullopt;
    const json& port = (*recorded)["port"];
    // Type and range are checked before get<int>, so a value such as 70000 or the string "9222"
    // gives none instead of a wrong port.
    if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535)
        return std::nullopt;
    return port.get<int>();
}

}  // namespace standin::kinemat::cdp
