// toolport: the MCP hub library. It knows tools only through the Tool record
// and the ToolOutput they produce (tool.hpp); nothing here knows any
// particular tool. The hub, its session table, both protocol eras, the HTTP
// shapes and the gates.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <toolport/access.hpp>
#include <toolport/task_store.hpp>
#include <toolport/tool.hpp>

namespace toolport {

class Tasks;  // the table of task-backed calls (tasks.cpp)

// ------------------------------------------------------------------ the hub

struct Session {
    std::string client;  // at most max_client_name bytes, cut on a character boundary
    std::chrono::steady_clock::time_point last_seen;
};

inline constexpr std::chrono::seconds idle_limit{1800};
// Limits of the session table: what one session keeps of its client's name,
// and how many sessions live at once (the longest idle gives way above it).
inline constexpr std::size_t max_client_name = 256;
inline constexpr std::size_t max_sessions = 100000;

// What Toolport::handle makes of one parsed message.
struct Reply {
    json body;
    std::optional<std::string> new_session;
    // When set, the reply is sent instead of `body`: `text`, then the result
    // the hub serialised once and keeps (a listing), then `tail`. The kept
    // text is written out from where it lies, never copied per request.
    std::string text{};
    unsigned status = 200;  // the modern era refuses with 400 and 404
    const std::string* kept = nullptr;
    std::string_view tail{};
};
struct BatchRefused {};
struct Accepted {};
struct UnknownSession {};
using MessageOutcome = std::variant<Reply, BatchRefused, Accepted, UnknownSession>;

// ------------------------------------------------------------ the two eras
//
// The legacy era opens sessions with "initialize" and never changes. The
// modern era (protocol revision 2026-07-28) is stateless: no "initialize", no
// session; every request carries its version and the client's capabilities in
// params._meta. The endpoint decides each request's era; the hub answers in
// that era's shapes; tools know no era.

// The versions "initialize" answers with, the first one its default.
inline constexpr std::array<std::string_view, 3> legacy_versions{"2025-06-18", "2025-03-26", "2024-11-05"};
inline constexpr std::string_view modern_version = "2026-07-28";
// A modern listing never changes while the process runs, but a restart may
// change the catalogue (its two switches): a client may keep one this long.
inline constexpr std::int64_t listing_ttl_ms = 3600000;

// The versions server/discover offers: the modern one first, then the legacy ones.
json supported_versions();
// True when a declared version belongs to the modern era: any but the legacy
// ones (those above, and 2025-11-25, which legacy clients may still name).
bool modern_declared(std::string_view version);

// The request headers the endpoint reads (absent: none).
struct RequestHeaders {
    std::optional<std::string_view> session{};           // mcp-session-id
    std::optional<std::string_view> protocol_version{};  // mcp-protocol-version
    std::optional<std::string_view> method{};            // mcp-method
    std::optional<std::string_view> name{};              // mcp-name
    // The first of the protocol headers (MCP-Protocol-Version, Mcp-Method,
    // Mcp-Name) that came on more than one line; empty when none did.
    std::string_view repeated{};
    // Who sent it, found by the gate from its bearer token (null: full power).
    PrincipalPtr principal{};
};

// The era of a request without a body (GET, DELETE): modern when it carries
// no session and its MCP-Protocol-Version header declares a modern version.
bool modern_era(const RequestHeaders& headers);
// The era of a POST: modern when the _meta of its params declares a modern
// version (a session header notwithstanding), or by its headers as above,
// unless it is an "initialize", which always opens the legacy era.
bool modern_era(const json& message, const RequestHeaders& headers);

// The JSON-RPC fields the endpoint reads from a message.
struct RequestFields {
    std::string method;
    std::optional<json> id;  // absent: a notification
    json params;             // null when absent
};
RequestFields request_fields(const json& message);
// The same, moving the id and the params out of the message.
RequestFields request_fields(json&& message);

// A modern request's refusal before dispatch: the HTTP status and the error reply.
struct Refusal {
    unsigned status;
    json body;
};
// Checks a modern request (one with an id) the way the revision asks: the
// id's type, the _meta fields (-32602), the headers against the body
// (-32020) and the version (-32022). None: the request may be dispatched.
std::optional<Refusal> modern_refusal(const RequestFields& fields, const RequestHeaders& headers);
// A modern error reply; an absent id (one that could not be read) is left out.
json modern_error(const std::optional<json>& id, int code, std::string_view message, json data = nullptr);
// The events of a listen subscription: its acknowledgement, and its graceful end.
json listen_acknowledgement(const json& id);
json listen_result(const json& id, const json& meta);

class Toolport {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    Toolport(std::string name, std::string version, std::string instructions, std::vector<Tool> tools,
             Clock clock = &std::chrono::steady_clock::now);
    // With the modern era's title and hints of each tool (by name; a tool
    // without a row is listed without them), and the tools whose calls may
    // become tasks.
    Toolport(std::string name, std::string version, std::string instructions, std::vector<Tool> tools,
             std::vector<ToolHints> hints, std::vector<LongTool> long_tools = {},
             Clock clock = &std::chrono::steady_clock::now);

    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }
    const std::string& instructions() const { return instructions_; }
    const std::vector<Tool>& tools() const { return tools_; }

    std::string open_session(std::string client);
    bool close_session(const std::string& id);
    bool sweep_and_touch(const std::optional<std::string>& id);
    std::size_t session_count() const;
    std::optional<Session> session(const std::string& id) const;

    // JSON-RPC dispatch of one parsed message, for the principal who sent it.
    asio::awaitable<MessageOutcome> handle(json message, std::optional<std::string> session, PrincipalPtr who = {});

    // Modern-era dispatch of a request that passed modern_refusal: the reply
    // at once, or none for a tool call, which call_modern answers (with a task
    // handle when the call is a long tool's and the client declares the tasks
    // extension), and for a task method, which task_method answers. Sessions
    // are neither read nor touched.
    std::optional<Reply> settle_modern(const RequestFields& fields, const PrincipalPtr& who = {}) const;
    asio::awaitable<json> call_modern(json params, json id, PrincipalPtr who = {});
    // tasks/get, tasks/update or tasks/cancel from a declaring client: a task
    // of another token is answered as an unknown one.
    asio::awaitable<json> task_method(RequestFields fields, PrincipalPtr who = {});

    // Keeps the tasks in `store`, under the caps; looks it over at once (a
    // task whose server stopped reads failed). Without a store, long calls
    // answer directly. Blocks: call it before serving.
    void use_task_store(std::shared_ptr<TaskStore> store, TaskCaps caps,
                        std::function<std::chrono::system_clock::time_point()> clock = &std::chrono::system_clock::now);
    // Whether tasks can be kept now; the failure says why not, in plain words
    // (for a readiness probe). Cheap: it reads no database.
    Result<void> tasks_ready() const;
    // The end of a drain: every task of this process still working reads
    // failed, "the server stopped while the call ran", as after a restart,
    // and its child's process group is ended. Blocks on the store: call it
    // off the network threads (through blocking(Work::database, ...)).
    void end_tasks();
    // Called with each task's row whenever a state it takes is committed (its
    // creation, working, and its end), on the database pool: the one place
    // every task state change passes.
    void on_task_change(std::function<void(const TaskRow&)> listener);
    // What every modern result carries in its _meta: the server's identity.
    const json& result_meta() const { return result_meta_; }

private:
    // Everything but a tool call is answered without waiting; none: call the tool.
    std::optional<MessageOutcome> settle(const RequestFields& fields, const std::optional<std::string>& session,
                                         const PrincipalPtr& who);
    json initialize(const json& params);
    asio::awaitable<json> tools_call(json params, json id, bool modern, PrincipalPtr who);
    // The tool of that name, when it exists and the principal may use it.
    const Tool* find(std::string_view name, const PrincipalPtr& who = {}) const;
    // The listing of the tools a narrowed principal may see, in either era.
    json listing(const Principal& who, bool modern) const;

    std::string name_;
    std::string version_;
    std::string instructions_;
    std::vector<Tool> tools_;
    std::string tools_list_text_;  // serialised once: the catalogue never changes
    // The modern era's constant results, serialised once, by method.
    void build_modern(const std::vector<ToolHints>& hints);
    json result_meta_;
    std::map<std::string, std::string, std::less<>> modern_results_;
    std::vector<json> modern_entries_;  // each tool as the modern listing shows it
    std::shared_ptr<Tasks> tasks_;
    Clock clock_;
    // The session table: the sessions by id, and their ids from the least to
    // the most recently seen, so that expiry and eviction look only at the
    // oldest entries instead of sweeping the whole table.
    struct SessionEntry {
        Session session;
        std::list<const std::string*>::iterator age;
    };
    void drop_oldest();
    mutable std::mutex mutex_;
    std::unordered_map<std::string, SessionEntry> sessions_;
    std::list<const std::string*> by_age_;  // keys of sessions_, least recently seen first
};

json rpc_result(const json& id, json result);
json rpc_error(const json& id, int code, std::string_view message);

// Picks the protocol version "initialize" answers with.
std::string protocol_version(const json& params);

// ------------------------------------------------------------------- HTTP

struct HttpResponse {
    unsigned status = 200;
    // The body is `body`, then `*kept` (text that outlives the reply, sent
    // from where it lies) and `tail` when set.
    std::string body;                  // empty for the bare replies
    bool json_body = false;            // sets content-type application/json
    std::optional<std::string> session;  // mcp-session-id header
    // How the reply is delivered: as it is; not at all (the client left during
    // the call: the connection just closes); or as an event stream that opens
    // with `body` (one event) and stays open until the client leaves. Should
    // the server need the connection back, the stream ends with `stream_end`.
    enum class Delivery { reply, drop, stream };
    Delivery delivery = Delivery::reply;
    std::string stream_end{};
    const std::string* kept = nullptr;
    std::string_view tail{};
    std::optional<std::int64_t> retry_after{};  // Retry-After header, in seconds

    std::size_t length() const { return body.size() + (kept ? kept->size() : 0) + tail.size(); }
};

// Completes when the client has left (closed the connection) and never
// otherwise; cancellable. The endpoint runs a modern tool call against it.
using PeerGone = std::function<asio::awaitable<void>()>;

// json_response: status, optional session header, body serialised compactly.
HttpResponse json_response(unsigned status, std::optional<std::string> session, const json& body);

// The "/mcp" handler: method, the headers it reads and the body. A modern
// tool call ends, its children with it, when `peer_gone` completes first.
asio::awaitable<HttpResponse> endpoint(Toolport& hub, std::string_view method, RequestHeaders headers,
                                       std::string body, PeerGone peer_gone = {});
// The same with only the raw mcp-session-id header (if any).
asio::awaitable<HttpResponse> endpoint(Toolport& hub, std::string_view method,
                                       std::optional<std::string_view> session_header, std::string body);

// True when the request target names the endpoint ("/mcp", query ignored).
bool router(std::string_view target);

// Bearer check on the raw Authorization header value (absent: nullopt).
bool check(std::optional<std::string_view> authorization, std::string_view token);

// The Origin check against browser pages of other sites: a request without
// an Origin header, or from a loopback origin (http or https, localhost,
// 127.0.0.1 or [::1], any port), or from one of `allowed` (exact origins), passes.
bool origin_allowed(std::optional<std::string_view> origin, const std::vector<std::string>& allowed);


// Limits of the HTTP server.
inline constexpr std::size_t body_limit = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds request_read_timeout{30};

}  // namespace toolport
