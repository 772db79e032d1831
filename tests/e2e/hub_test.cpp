// The endpoint through the real binary: protocol edge cases, sessions and the
// bearer layer.
#include <gtest/gtest.h>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"

using e2e::json;

namespace {

// Fixture for the endpoint tests. It hands itself to e2e::SharedServer as the template argument,
// and each test reaches the running binary through server().
class Hub : public e2e::SharedServer<Hub> {
protected:

    // Posts an initialize request with id 0 and the given params, expects status 200, and returns
    // the mcp-session-id header the reply carries. The default params only name a protocol
    // version.
    std::string initialize(json params = {{"protocolVersion", "2025-06-18"}}) {
        auto reply = server().post(json({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", params}}).dump());
        EXPECT_EQ(reply.status, 200);
        return reply.headers["mcp-session-id"];
    }
};

// The id text is spliced in raw, so callers pass JSON literal text rather than a value. For
// example, ping_with("1") gives {"jsonrpc":"2.0","id":1,"method":"ping"}, and ping_with("\"abc\"")
// gives a string id.
std::string ping_with(const std::string& id) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})";
}

}  // namespace

// Whole reply bodies are compared as exact strings, so key order counts. Every expected reply
// lists its keys alphabetically, and an object id comes back reordered: {"z":1,"a":[2]} is
// answered with {"a":[2],"z":1}. Several bodies leave out "jsonrpc" entirely and are still
// answered normally.
TEST_F(Hub, RepliesByteForByte) {
    struct Case {
        std::string body;
        int status;
        std::string reply;
    };
    // These are the JSON-RPC 2.0 error codes. -32600 means invalid request and is used for any
    // batch, even an empty one, with a null id and status 400. -32601 means method not found;
    // names are case-sensitive and a missing method shows as ''. -32602 means invalid params, used
    // for an unknown tool. A tool's own refusal is not an RPC error: it is a result with isError.
    const Case cases[] = {
        {ping_with("1"), 200, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {ping_with("\"abc\""), 200, R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
        {ping_with("null"), 200, R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {ping_with("{\"z\":1,\"a\":[2]}"), 200, R"({"id":{"a":[2],"z":1},"jsonrpc":"2.0","result":{}})"},
        {"[]", 400, R"({"error":{"code":-32600,"message":"batch requests are not supported"},"id":null,"jsonrpc":"2.0"})"},
        {"[" + ping_with("1") + "]", 400,
         R"({"error":{"code":-32600,"message":"batch requests are not supported"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":1})", 200, R"({"error":{"code":-32601,"message":"method '' not found"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"Ping"})", 200,
         R"({"error":{"code":-32601,"message":"method 'Ping' not found"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"tools/call","params":{"name":"no_such_tool"}})", 200,
         R"({"error":{"code":-32602,"message":"unknown tool 'no_such_tool'"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"prompts/list"})", 200, R"({"id":4,"jsonrpc":"2.0","result":{"prompts":[]}})"},
        {R"({"id":5,"method":"resources/list"})", 200, R"({"id":5,"jsonrpc":"2.0","result":{"resources":[]}})"},
        // arguments absent or null reach the tool, which refuses them as a tool failure
        {R"({"id":6,"method":"tools/call","params":{"name":"vault_read"}})", 200,
         R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"path is required","type":"text"}],"isError":true}})"},
        {R"({"id":7,"method":"tools/call","params":{"arguments":null,"name":"vault_read"}})", 200,
         R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"path is required","type":"text"}],"isError":true}})"},
    };
    // No case is an initialize, so none of the replies may open a session. Every reply, including
    // the 400s, is JSON.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = server().post(c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
        EXPECT_EQ(reply.headers["content-type"], "application/json");
        EXPECT_EQ(reply.headers.count("mcp-session-id"), 0u);
    }
}

// These four bodies cannot be parsed for four different reasons: an unterminated object, a number
// outside the double range, 100000 open brackets, and text trailing after a complete object. Each
// gets 400 with -32700 and a null id, because no id could be read.
TEST_F(Hub, UnreadableBodies) {
    for (std::string body : {std::string("{"), std::string("1E400"), std::string(100000, '['),
                             std::string("{\"id\":1,\"method\":\"ping\"} trailing")}) {
        SCOPED_TRACE(body.substr(0, 40));
        auto reply = server().post(body);
        EXPECT_EQ(reply.status, 400);
        json error = reply.json_body();
        EXPECT_EQ(error["error"]["code"], -32700);
        EXPECT_TRUE(error["error"]["message"].get<std::string>().starts_with("parse error: "));
        EXPECT_EQ(error["id"], nullptr);
    }
    // A raw 0xFF byte inside a string is not valid UTF-8. Only the status is checked here, not the
    // error shape.
    auto not_utf8 = server().post("{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}");
    EXPECT_EQ(not_utf8.status, 400);
    // The limit is 2 MiB inclusive. 2097153 spaces are refused with 413 before any parsing.
    auto too_big = server().post(std::string(2 * 1024 * 1024 + 1, ' '));
    EXPECT_EQ(too_big.status, 413);
    // The ping is padded with spaces to exactly 2 MiB. It is still served, which shows the limit
    // is inclusive and that trailing whitespace after the object is accepted.
    auto at_limit = server().post(ping_with("9") + std::string(2 * 1024 * 1024 - ping_with("9").size(), ' '));
    EXPECT_EQ(at_limit.status, 200);
    // Still serving after all of that.
    EXPECT_EQ(server().post(ping_with("1")).status, 200);
}

// Well-formed documents around the nesting limit: 512 levels are served, one
// more is refused before parsing. Brackets inside strings are no levels.
TEST_F(Hub, NestingLimit) {
    // A ping whose params (level 2) hold `arrays` nested arrays.
    auto ping_nested = [](std::size_t arrays) {
        // The outer object is level 1 and params is level 2, so the deepest array sits at level
        // arrays + 2. For example, 510 arrays reach 512 levels and 511 arrays reach 513.
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"deep":)" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}}";
    };
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    // The refusal carries a null id even though the body has id 1, because the depth check happens
    // before parsing.
    const std::string refused =
        R"({"error":{"code":-32700,"message":"parse error: nesting deeper than 512 levels"},"id":null,"jsonrpc":"2.0"})";
    struct Case {
        std::string name, body;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {"512 levels", ping_nested(510), 200, pong},
        {"513 levels", ping_nested(511), 400, refused},
        {"600 levels", ping_nested(598), 400, refused},
        {"brackets in a string", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"deep":")" +
                                     std::string(600, '[') + std::string(600, '{') + R"("}})",
         200, pong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test's own json parser accepts every body. That rules out malformed input, so a
        // refusal here can only come from the depth limit.
        EXPECT_TRUE(json::accept(c.body));  // well-formed: only the limit can refuse it
        auto reply = server().post(c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
    }
}

// A bare number, string, boolean or null is answered like a notification: 202, an empty body and
// no content-type. Note that the string "ping" is not taken as a method name.
TEST_F(Hub, NonObjectMessageIsANotification) {
    for (const char* body : {"3", "\"ping\"", "true", "null"}) {
        SCOPED_TRACE(body);
        auto reply = server().post(body);
        EXPECT_EQ(reply.status, 202);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.headers.count("content-type"), 0u);
    }
}

// The initialize instructions, as clients must see them.
const std::string expected_instructions =
    "velmora's shared fleet surface (mirrors fernpost's hub per DATA-SHAPE.md): project_list, work_list, "
    "work_file, work_claim — same tool shapes so a client works against either machine. work_report "
    "closes the loop work_list can't: it fetches a launched goal's OUTCOME by ref — the closing agent's "
    "assessment note and evidence once met, status + who holds it while still open. vault_search + "
    "vault_read expose the shared Second Brain (~/.wendle/vault); paths are vault-relative and resolve on "
    "either hub. Claims/files sync over the federation wire. Mac-local extras: project_note/project_brief "
    "write and read a project's maintained brief; project_tree + project_files read the REAL repo (list "
    "files, then batch-fetch — current truth beats stale memory); fs_read/fs_list read files OUTSIDE the "
    "repo and research trees (scratchpads, var dirs, ad-hoc drops) and serve ONLY folders the operator "
    "pre-approved in ~/.wendle/config/fs-allow.json — nothing is declared by default, so an undeclared "
    "path is refused, read-only, every call audit-logged; research_read/research_save open the shared "
    "research area (daily digests, reconciled findings), and knowledge_search is how you FIND any of that "
    "knowledge when you cannot name it — ranked fuzzy text search over every project brief, progress log, "
    "plan and research topic, where project_brief/research_read need a slug you already know; "
    "vexa_generate makes media on this machine (prompt in → saved gallery path out); "
    "whatsapp_send/whatsapp_recent are the operator's PERSONAL WhatsApp number (paired Web session) — "
    "recipients see an ordinary message from the operator, so send only what they asked for; kinemat_* is "
    "GUI perceive+act via kinemat — perceive (check/apps/read/snapshot/screenshot/wait), act "
    "(click/type/key/press/scroll/drag/hover), one-shot chains (run), and kinemat_dom to drive+debug a "
    "REAL browser by live DOM (list/map/find/click over CDP — what a headless fetch misses); every act is "
    "gated by the operator's Secure-Enclave arm grant (first act fires Touch ID on their screen; a gate "
    "timeout means nobody approved).";

// initialize echoes the protocol version the client asked for. It advertises only the tools
// capability, and returns a session id of 36 characters in a response header.
TEST_F(Hub, InitializeOpensSessions) {
    auto reply = server().post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
    json body = reply.json_body();
    EXPECT_EQ(body["result"]["protocolVersion"], "2025-03-26");
    EXPECT_EQ(body["result"]["capabilities"], json({{"tools", json::object()}}));
    EXPECT_EQ(body["result"]["serverInfo"], json({{"name", "velmora"}, {"version", "0.1.0"}}));
    EXPECT_EQ(body["result"]["instructions"], expected_instructions);
    const std::string first = reply.headers["mcp-session-id"];
    ASSERT_EQ(first.size(), 36u);

    // An initialize with no id is still answered with a result, unlike other id-less messages. The
    // result carries a null id and the default protocol version. Each initialize gets a distinct
    // session id.
    auto bare = server().post(R"({"method":"initialize"})");  // no params, no id, no clientInfo
    EXPECT_EQ(bare.status, 200);
    EXPECT_EQ(bare.json_body()["id"], nullptr);
    EXPECT_EQ(bare.json_body()["result"]["protocolVersion"], "2025-06-18");
    const std::string second = bare.headers["mcp-session-id"];
    EXPECT_NE(first, second);

    // Both sessions live; closing one leaves the other working.
    auto ping = [&](const std::string& id) { return server().post(ping_with("1"), {{"mcp-session-id", id}}).status; };
    EXPECT_EQ(ping(first), 200);
    EXPECT_EQ(ping(second), 200);
    // Deleting a live session gives 204. Deleting it a second time, or sending DELETE with no
    // session header at all, gives 404.
    EXPECT_EQ(server().request("DELETE", "/mcp", "", {{"mcp-session-id", first}}).status, 204);
    EXPECT_EQ(server().request("DELETE", "/mcp", "", {{"mcp-session-id", first}}).status, 404);
    EXPECT_EQ(server().request("DELETE", "/mcp", "").status, 404);
    // Once a session is deleted, even a ping naming it gets 404, while the other session keeps
    // working.
    EXPECT_EQ(ping(first), 404);
    EXPECT_EQ(ping(second), 200);
    // A notification naming a dead session is refused with 404. The same notification with a live
    // session, or with no session header, is accepted with 202, so a session header is never
    // required.
    EXPECT_EQ(server().post(R"({"method":"notifications/initialized"})", {{"mcp-session-id", first}}).status, 404);
    EXPECT_EQ(server().post(R"({"method":"notifications/initialized"})", {{"mcp-session-id", second}}).status, 202);
    EXPECT_EQ(server().post(R"({"method":"notifications/initialized"})").status, 202);
    // initialize with a dead session id still opens a new one
    auto again = server().post(R"({"id":1,"method":"initialize"})", {{"mcp-session-id", first}});
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.headers["mcp-session-id"], first);
}

// Every tool descriptor has exactly three keys and an object-typed inputSchema. There is no
// nextCursor, so the whole catalogue comes in one reply.
TEST_F(Hub, ToolsListAndCallShapes) {
    json list = server().rpc("tools/list");
    ASSERT_TRUE(list["result"]["tools"].is_array());
    EXPECT_FALSE(list["result"].contains("nextCursor"));
    for (const auto& tool : list["result"]["tools"]) {
        EXPECT_EQ(tool.size(), 3u);
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
    }
}

// The bearer check comes before routing. Without a token, every method and path gets 401, even
// /other. With a token, a non-POST to /mcp gets 405, an unknown path gets 404, and a query string
// after /mcp is ignored.
TEST_F(Hub, MethodsAndPaths) {
    struct Case {
        std::string method, target;
        bool token;
        int status;
    };
    const Case cases[] = {
        {"GET", "/mcp", true, 405},     {"PUT", "/mcp", true, 405},      {"OPTIONS", "/mcp", true, 405},
        {"GET", "/mcp", false, 401},    {"POST", "/mcp", false, 401},    {"DELETE", "/mcp", false, 401},
        {"GET", "/other", false, 401},  {"GET", "/other", true, 404},    {"POST", "/", true, 404},
        {"POST", "/mcp?x=1", true, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // Only POST carries a body, a ping. No extra headers are sent, and c.token decides whether
        // the client adds its bearer.
        auto reply = server().request(c.method, c.target, c.method == "POST" ? ping_with("1") : "", {}, c.token);
        EXPECT_EQ(reply.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(reply.body, "");
        }
        // A 401 carries no WWW-Authenticate challenge, and, like every non-200 reply here, it has
        // an empty body.
        if (c.status == 401) {
            EXPECT_EQ(reply.headers.count("www-authenticate"), 0u);
        }
    }
}

// The header must match exactly: the scheme is case-sensitive, exactly one space follows it, and
// the token must be exact. A token of the same length with one character changed fails, as does
// one with a character appended.
TEST_F(Hub, BearerHeaderVariants) {
    const std::string good = e2e::token;
    const std::pair<std::string, int> cases[] = {
        {"Bearer " + good, 200},         {"Bearer  " + good, 401},
        {"bearer " + good, 401},         {"Bearer " + good.substr(1) + "x", 401},
        {"Bearer " + good + "x", 401},   {"Bearer", 401},
    };
    for (const auto& [value, status] : cases) {
        SCOPED_TRACE(value);
        // Calls the raw HTTP helper with only this authorization header, so the value under test
        // is the only credential the server sees.
        auto reply = e2e::http_request(server().port(), "POST", "/mcp", ping_with("1"), {{"authorization", value}});
        EXPECT_EQ(reply.status, status);
    }
}
