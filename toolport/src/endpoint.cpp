#include <toolport/hub.hpp>

#include "tasks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace toolport {

namespace {

using asio::experimental::awaitable_operators::operator||;

// Deeper documents are refused before parsing: copying and writing JSON
// recurse, and an echoed id must not be able to exhaust a worker's stack.
constexpr std::size_t max_nesting = 512;

std::size_t nesting_depth(std::string_view body) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// The reader's description without its "[json.exception.x.y] " tag.
std::string parse_fault(const json::exception& e) {
    std::string_view what = e.what();
    if (auto end = what.find("] "); what.starts_with("[") && end != std::string_view::npos) {
        what.remove_prefix(end + 2);
    }
    return std::string(what);
}

HttpResponse bare(unsigned status) { return {status, "", false, std::nullopt}; }

struct ParseFault {
    std::string message;
};

// The parsed message, or why the body is not one.
std::variant<json, ParseFault> parse_message(const std::string& body) {
    if (nesting_depth(body) > max_nesting) {
        return ParseFault{"parse error: nesting deeper than " + std::to_string(max_nesting) + " levels"};
    }
    try {
        return json::parse(body);
    } catch (const json::exception& e) {
        return ParseFault{"parse error: " + parse_fault(e)};
    }
}

HttpResponse respond(MessageOutcome outcome) {
    if (auto* reply = std::get_if<Reply>(&outcome)) {
        if (reply->text.empty()) return json_response(200, std::move(reply->new_session), reply->body);
        HttpResponse spliced{200, std::move(reply->text), true, std::nullopt};
        spliced.kept = reply->kept;
        spliced.tail = reply->tail;
        return spliced;
    }
    if (std::holds_alternative<BatchRefused>(outcome)) {
        return json_response(400, std::nullopt, rpc_error(nullptr, -32600, "batch requests are not supported"));
    }
    return bare(std::holds_alternative<Accepted>(outcome) ? 202 : 404);
}

HttpResponse modern_refused(int code, std::string_view message) {
    return json_response(400, std::nullopt, modern_error(std::nullopt, code, message));
}

// ------------------------------------------------------- limits on calls

// A token's place among its running calls, left however the call ends.
class Place {
public:
    explicit Place(std::shared_ptr<CallLimits> limits) : limits_(std::move(limits)) {}
    Place(Place&& other) noexcept : limits_(std::move(other.limits_)) {}
    Place(const Place&) = delete;
    ~Place() {
        if (limits_) limits_->leave();
    }

private:
    std::shared_ptr<CallLimits> limits_;
};

// How often a call waiting for a place looks again.
constexpr std::chrono::milliseconds queue_poll{20};

// Admits a tool call under its principal's limits: a place (left when the
// call ends), or the whole seconds the caller should wait before retrying.
asio::awaitable<expected<Place, std::int64_t>> admit(const PrincipalPtr& who) {
    if (!who || !who->limits) co_return Place(nullptr);
    const auto& limits = who->limits;
    if (auto wait = limits->take()) co_return unexpected(*wait);
    const auto give_up = std::chrono::steady_clock::now() + limits->queue_wait();
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (!limits->enter()) {
        if (std::chrono::steady_clock::now() >= give_up) co_return unexpected(std::int64_t{1});
        pause.expires_after(queue_poll);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return Place(limits);
}

// A call refused by its token's limits: 429 with Retry-After, and a JSON-RPC
// error in the era's shape.
HttpResponse limited(const json& id, std::int64_t seconds, bool modern) {
    const std::string message = "too many calls for this token: retry after " + std::to_string(seconds) + " s";
    const json data = {{"retryAfterSeconds", seconds}};
    json body = modern ? modern_error(id, call_limited, message, data) : rpc_error(id, call_limited, message);
    if (!modern) body["error"]["data"] = data;
    HttpResponse response = json_response(429, std::nullopt, body);
    response.retry_after = seconds;
    return response;
}

// A listen request that names tasks whose status it wants to hear of.
bool asks_task_notifications(const json& params) {
    const json* notifications = member(params, "notifications");
    return notifications && member(*notifications, "taskIds");
}

// A listen subscription: its acknowledgement opens an event stream that
// stays open, since nothing this server lists ever changes.
HttpResponse listen_stream(const Toolport& hub, const json& id) {
    HttpResponse stream{200, "data: " + dump(listen_acknowledgement(id)) + "\n\n", false, std::nullopt};
    stream.delivery = HttpResponse::Delivery::stream;
    stream.stream_end = "data: " + dump(listen_result(id, hub.result_meta())) + "\n\n";
    return stream;
}

// A modern tool call, ended (with its children) when the client leaves first.
// Replies are named before co_return: GCC 12 mishandles temporaries there.
asio::awaitable<HttpResponse> modern_call(Toolport& hub, RequestFields fields, PrincipalPtr who,
                                          const PeerGone& peer_gone) {
    json id = std::move(*fields.id);
    HttpResponse response = bare(0);
    auto place = co_await admit(who);
    if (!place) {
        response = limited(id, place.error(), true);
        co_return response;
    }
    if (!peer_gone) {
        json reply = co_await hub.call_modern(std::move(fields.params), std::move(id), std::move(who));
        response = json_response(200, std::nullopt, reply);
        co_return response;
    }
    auto call = hub.call_modern(std::move(fields.params), std::move(id), std::move(who));
    auto first = co_await (std::move(call) || peer_gone());
    if (first.index() == 1) response.delivery = HttpResponse::Delivery::drop;
    else response = json_response(200, std::nullopt, std::get<0>(first));
    co_return response;
}

// What a modern request gets without waiting for a tool.
std::optional<HttpResponse> modern_settle(Toolport& hub, json message, const RequestHeaders& headers,
                                          RequestFields& fields) {
    if (message.is_array()) return modern_refused(-32600, "batch requests are not supported");
    if (!message.is_object()) {
        return modern_refused(-32600, "invalid request: the body must be a JSON-RPC request object");
    }
    const bool json_rpc = str(message, "jsonrpc") == "2.0";
    fields = request_fields(std::move(message));
    if (!json_rpc) {
        std::optional<json> id;
        if (fields.id && (fields.id->is_string() || fields.id->is_number())) id = fields.id;
        return json_response(400, std::nullopt, modern_error(id, -32600, "invalid request: jsonrpc must be \"2.0\""));
    }
    if (!fields.id) return bare(202);  // a notification: nothing to do for any
    if (auto refused = modern_refusal(fields, headers)) {
        return json_response(refused->status, std::nullopt, refused->body);
    }
    if (fields.method == "subscriptions/listen") {
        if (asks_task_notifications(fields.params) && !declares_tasks(fields.params)) {
            return json_response(400, std::nullopt, missing_tasks_capability(*fields.id, fields.method));
        }
        return listen_stream(hub, *fields.id);
    }
    auto reply = hub.settle_modern(fields, headers.principal);
    if (!reply) return std::nullopt;
    const unsigned status = reply->status;
    HttpResponse response = respond(std::move(*reply));
    response.status = status;
    return response;
}

// The modern era: stateless, sessions neither read nor minted.
asio::awaitable<HttpResponse> modern_post(Toolport& hub, json message, const RequestHeaders& headers,
                                          const PeerGone& peer_gone) {
    RequestFields fields;
    std::optional<HttpResponse> settled = modern_settle(hub, std::move(message), headers, fields);
    if (settled) co_return std::move(*settled);
    if (fields.method != "tools/call") {
        json reply = co_await hub.task_method(std::move(fields), headers.principal);
        HttpResponse answered = json_response(200, std::nullopt, reply);
        co_return answered;
    }
    HttpResponse response = co_await modern_call(hub, std::move(fields), headers.principal, peer_gone);
    co_return response;
}

asio::awaitable<HttpResponse> post(Toolport& hub, const RequestHeaders& headers, std::string body,
                                   const PeerGone& peer_gone) {
    auto parsed = parse_message(body);
    if (auto* fault = std::get_if<ParseFault>(&parsed)) {
        HttpResponse refused = modern_era(headers) ? modern_refused(-32700, fault->message)
                                                   : json_response(400, std::nullopt,
                                                                   rpc_error(nullptr, -32700, fault->message));
        co_return refused;
    }
    json& message = std::get<json>(parsed);
    HttpResponse response;
    if (modern_era(message, headers)) {
        response = co_await modern_post(hub, std::move(message), headers, peer_gone);
        co_return response;
    }
    std::optional<std::string> session;
    if (headers.session) session = std::string(*headers.session);
    std::optional<Place> place;
    if (str(message, "method") == "tools/call" && member(message, "id")) {
        auto admitted = co_await admit(headers.principal);
        if (!admitted) {
            response = limited(*member(message, "id"), admitted.error(), false);
            co_return response;
        }
        place.emplace(std::move(*admitted));
    }
    MessageOutcome outcome = co_await hub.handle(std::move(message), std::move(session), headers.principal);
    response = respond(std::move(outcome));
    co_return response;
}

}  // namespace

HttpResponse json_response(unsigned status, std::optional<std::string> session, const json& body) {
    if (session && !header_safe(*session)) session.reset();
    return {status, dump(body), true, std::move(session)};
}

bool router(std::string_view target) {
    return target.substr(0, target.find('?')) == "/mcp";
}

asio::awaitable<HttpResponse> endpoint(Toolport& hub, std::string_view method, RequestHeaders headers,
                                       std::string body, PeerGone peer_gone) {
    // A session id that is not a legal header value counts as none.
    if (headers.session && !header_safe(*headers.session)) headers.session.reset();
    HttpResponse response = bare(405);
    if (method == "POST") response = co_await post(hub, headers, std::move(body), peer_gone);
    // The modern era has no sessions to end: DELETE is not allowed there.
    if (method == "DELETE" && !modern_era(headers)) {
        response = bare(headers.session && hub.close_session(std::string(*headers.session)) ? 204 : 404);
    }
    co_return response;
}

asio::awaitable<HttpResponse> endpoint(Toolport& hub, std::string_view method,
                                       std::optional<std::string_view> session_header, std::string body) {
    RequestHeaders headers{.session = session_header};
    HttpResponse response = co_await endpoint(hub, method, headers, std::move(body));
    co_return response;
}

}  // namespace toolport
