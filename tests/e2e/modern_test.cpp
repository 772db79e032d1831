// The protocol's stateless revision (2026-07-28) through the real binary: one
// row per rule of the modern era, a legacy session and modern requests
// interleaved, a listen subscription, and a modern call whose client leaves.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "e2e/catalogue_names.hpp"
#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "fleet/platform/platform.hpp"
#include "unit/fleet/support.hpp"

using e2e::json;

namespace {

const json meta = {{"io.modelcontextprotocol/clientCapabilities", json::object()},
                   {"io.modelcontextprotocol/clientInfo", {{"name", "e2e"}, {"version", "1"}}},
                   {"io.modelcontextprotocol/protocolVersion", "2026-07-28"}};

using Headers = std::map<std::string, std::string>;

// A modern request as a client sends it: _meta in the params, the version,
// method and name mirrored into headers.
struct Request {
    json message;
    Headers headers;
    std::string body() const { return message.dump(); }
};

Request modern(const std::string& method, json params = json::object(), json id = 1) {
    params["_meta"] = meta;
    Headers headers{{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", method}};
    for (const char* key : {"name", "uri"}) {
        if (params.contains(key)) headers["Mcp-Name"] = params[key].get<std::string>();
    }
    return {{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}, {"params", std::move(params)}},
            std::move(headers)};
}

// The same request with a change made to it.
template <class Change>
Request changed(Request request, Change change) {
    change(request);
    return request;
}

class Modern : public e2e::SharedServer<Modern> {
protected:
    static e2e::HttpReply send(const Request& request) { return server().post(request.body(), request.headers); }
};

std::string raw_http(const std::string& body, const Headers& headers) {
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Authorization: Bearer " + std::string(e2e::token) + "\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends a request on a fresh connection and keeps the connection open.
int open_request(int port, const Request& request) {
    const int fd = e2e::connect_to(port);
    const std::string text = raw_http(request.body(), request.headers);
    EXPECT_EQ(fleet::send_without_sigpipe(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return fd;
}

// Reads until `marker` has arrived (or the connection ends); returns all read.
std::string read_until(int fd, const std::string& marker) {
    std::string got;
    char chunk[4096];
    while (!got.contains(marker)) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// The first event of a stream, parsed (null when there is none).
json first_event(const std::string& got) {
    const auto data = got.find("data: ");
    if (data == std::string::npos) return nullptr;
    return json::parse(got.substr(data + 6, got.find('\n', data) - data - 6));
}

}  // namespace

// Every rule of the modern era, one row each: the status and the error code
// (none: a result).
TEST_F(Modern, RulesOfTheEra) {
    struct Case {
        std::string rule;
        Request request;
        int status;
        std::optional<int> code;
        std::string method = "POST";
        bool token = true;
    };
    const Request list = modern("tools/list");
    const Request call = modern("tools/call", {{"name", "vault_read"}, {"arguments", json::object()}});
    auto without_meta_key = [](const char* key) {
        return [key](Request& r) { r.message["params"]["_meta"].erase(key); };
    };
    auto header = [](const std::string& name, std::optional<std::string> value) {
        return [name, value](Request& r) {
            if (value) r.headers[name] = *value;
            else r.headers.erase(name);
        };
    };
    auto version = [](const std::string& v) {
        return [v](Request& r) {
            r.message["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"] = v;
            r.headers["MCP-Protocol-Version"] = v;
        };
    };
    const std::vector<Case> cases = {
        {"discover answers", modern("server/discover"), 200, {}},
        {"the catalogue lists", list, 200, {}},
        {"a tool call answers", call, 200, {}},
        {"empty prompt list", modern("prompts/list"), 200, {}},
        {"empty template list", modern("resources/templates/list"), 200, {}},
        {"_meta missing", changed(list, [](Request& r) { r.message["params"].erase("_meta"); }), 400, -32602},
        {"_meta without capabilities", changed(list, without_meta_key("io.modelcontextprotocol/clientCapabilities")),
         400, -32602},
        {"header declares, _meta lacks the version",
         changed(list, without_meta_key("io.modelcontextprotocol/protocolVersion")), 400, -32602},
        {"_meta without clientInfo serves", changed(list, without_meta_key("io.modelcontextprotocol/clientInfo")),
         200, {}},
        {"version header missing", changed(list, header("MCP-Protocol-Version", std::nullopt)), 400, -32020},
        {"version header differs", changed(list, header("MCP-Protocol-Version", "2099-01-01")), 400, -32020},
        {"unsupported version", changed(list, version("2099-01-01")), 400, -32022},
        {"Mcp-Method missing", changed(list, header("Mcp-Method", std::nullopt)), 400, -32020},
        {"Mcp-Method differs", changed(list, header("Mcp-Method", "tools/call")), 400, -32020},
        {"Mcp-Name missing", changed(call, header("Mcp-Name", std::nullopt)), 400, -32020},
        {"Mcp-Name differs", changed(call, header("Mcp-Name", "fs_read")), 400, -32020},
        {"Mcp-Name in base64", changed(call, header("Mcp-Name", "=?base64?dmF1bHRfcmVhZA==?=")), 200, {}},
        {"Mcp-Name raw outside ASCII", modern("tools/call", {{"name", "vault_r\u00e9ad"}}), 400, -32020},
        {"jsonrpc missing", changed(list, [](Request& r) { r.message.erase("jsonrpc"); }), 400, -32600},
        {"jsonrpc not 2.0", changed(list, [](Request& r) { r.message["jsonrpc"] = "1.0"; }), 400, -32600},
        {"tasks/get without the tasks extension",
         changed(modern("tasks/get", {{"taskId", "t1"}}), header("Mcp-Name", "t1")), 400, -32021},
        {"listen for tasks without the tasks extension",
         modern("subscriptions/listen", {{"notifications", {{"taskIds", json::array({"t1"})}}}}), 400, -32021},
        {"initialize is removed", modern("initialize"), 404, -32601},
        {"ping is removed", modern("ping"), 404, -32601},
        {"logging/setLevel is removed", modern("logging/setLevel"), 404, -32601},
        {"resources/subscribe is removed", modern("resources/subscribe"), 404, -32601},
        {"unknown method", modern("no/such"), 404, -32601},
        {"unknown tool", modern("tools/call", {{"name", "no_such_tool"}}), 200, -32602},
        {"unknown resource", modern("resources/read", {{"uri", "file:///x"}}), 200, -32602},
        {"no cursor was issued", modern("tools/list", {{"cursor", "2"}}), 200, -32602},
        {"a session id is ignored", changed(list, header("mcp-session-id", "no-such-session")), 200, {}},
        {"id null", changed(list, [](Request& r) { r.message["id"] = nullptr; }), 400, -32600},
        {"batch", changed(list, [](Request& r) { r.message = json::array({r.message}); }), 400, -32600},
        {"GET", list, 405, {}, "GET"},
        {"DELETE", list, 405, {}, "DELETE"},
        {"bearer check first", list, 401, {}, "POST", false},
        {"origin check first", changed(list, header("Origin", "https://evil.example")), 403, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::string body = c.method == "POST" ? c.request.body() : "";
        auto reply = server().request(c.method, "/mcp", body, c.request.headers, c.token);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.headers.count("mcp-session-id"), 0u);
        if (reply.status == 401 || reply.status == 403 || reply.status == 405) {
            EXPECT_EQ(reply.body, "");
            continue;
        }
        json answer = reply.json_body();
        if (c.code) {
            EXPECT_EQ(answer["error"]["code"], *c.code) << reply.body;
            // The id is echoed whenever it could be read as one.
            const json& id = c.request.message.is_object() ? c.request.message["id"] : json();
            if (id.is_number()) {
                EXPECT_EQ(answer["id"], id);
            } else {
                EXPECT_FALSE(answer.contains("id"));
            }
        } else {
            EXPECT_EQ(answer["result"]["resultType"], "complete") << reply.body;
            EXPECT_EQ(answer["result"]["_meta"]["io.modelcontextprotocol/serverInfo"],
                      json({{"name", "velmora"}, {"version", "0.1.0"}}));
        }
    }
    // A notification is accepted with nothing to answer.
    auto notification = changed(list, [](Request& r) { r.message.erase("id"); });
    auto accepted = send(notification);
    EXPECT_EQ(accepted.status, 202);
    EXPECT_EQ(accepted.body, "");
}

// A header sent on two lines is refused, never read by its first line: a
// proxy that reads the other one would judge another request than the one run.
TEST_F(Modern, RepeatedHeadersAreRefused) {
    const Request call = modern("tools/call", {{"name", "fs_list"}, {"arguments", json::object()}});
    struct Case {
        std::string header, first, second;
        int status;
        std::optional<int> code;
    };
    const Case cases[] = {
        {"Mcp-Name", "fs_list", "fs_read", 400, -32020},
        {"Mcp-Name", "fs_list", "fs_list", 400, -32020},
        {"Mcp-Method", "tools/call", "tools/list", 400, -32020},
        {"MCP-Protocol-Version", "2026-07-28", "2025-06-18", 400, -32020},
        {"Origin", "http://localhost", "http://evil.example", 403, {}},
        {"Authorization", std::string("Bearer ") + e2e::token, "Bearer other", 401, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header + ": " + c.second);
        Headers headers = call.headers;
        headers.erase(c.header);
        std::string text = raw_http(call.body(), headers);
        const std::string twice = c.header + ": " + c.first + "\r\n" + c.header + ": " + c.second + "\r\n";
        const std::string own_token = "Authorization: Bearer " + std::string(e2e::token) + "\r\n";
        if (c.header == "Authorization") text.replace(text.find(own_token), own_token.size(), twice);
        else text.insert(text.find("\r\n") + 2, twice);
        const auto reply = e2e::raw_request(server().port(), text);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.code) EXPECT_EQ(reply.json_body()["error"]["code"], *c.code) << reply.body;
    }
    EXPECT_EQ(send(call).status, 200);  // the same request with each header once
}

// What an unsupported version is told: the versions this server speaks.
TEST_F(Modern, UnsupportedVersionListsTheSupportedOnes) {
    auto reply = send(changed(modern("server/discover"), [](Request& r) {
        r.message["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"] = "v999.0.0";
        r.headers["MCP-Protocol-Version"] = "v999.0.0";
    }));
    EXPECT_EQ(reply.json_body()["error"]["data"],
              json({{"requested", "v999.0.0"},
                    {"supported", {"2026-07-28", "2025-06-18", "2025-03-26", "2024-11-05"}}}));
}

// Discovery and the listing carry the legacy era's data and the modern extras.
TEST_F(Modern, DiscoverAndListing) {
    json legacy_init = server().rpc("initialize", {{"protocolVersion", "2025-06-18"}})["result"];
    json discover = send(modern("server/discover")).json_body()["result"];
    EXPECT_EQ(discover["supportedVersions"][0], "2026-07-28");
    EXPECT_EQ(discover["capabilities"], json({{"extensions", {{"io.modelcontextprotocol/tasks", json::object()}}},
                                              {"prompts", json::object()},
                                              {"resources", json::object()},
                                              {"tools", json::object()}}));
    EXPECT_EQ(discover["instructions"], legacy_init["instructions"]);

    json legacy = server().rpc("tools/list")["result"]["tools"];
    json listing = send(modern("tools/list")).json_body()["result"];
    EXPECT_EQ(listing["ttlMs"], 3600000);
    EXPECT_EQ(listing["cacheScope"], "private");
    ASSERT_EQ(listing["tools"].size(), e2e::catalogue_names(false, false).size());
    ASSERT_EQ(listing["tools"].size(), legacy.size());
    for (std::size_t i = 0; i < legacy.size(); ++i) {
        json tool = listing["tools"][i];
        SCOPED_TRACE(tool["name"].dump());
        EXPECT_FALSE(tool["title"].get<std::string>().empty());
        EXPECT_EQ(tool["annotations"].size(), 4u);
        for (const auto& [hint, value] : tool["annotations"].items()) EXPECT_TRUE(value.is_boolean()) << hint;
        tool.erase("title");
        tool.erase("annotations");
        EXPECT_EQ(tool, legacy[i]);
    }
}

// A legacy session and modern requests share the server without either
// noticing the other.
TEST_F(Modern, LegacySessionAndModernRequestsInterleave) {
    auto init = server().post(json({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                                    {"params", {{"protocolVersion", "2025-06-18"}}}}).dump());
    const std::string session = init.headers["mcp-session-id"];
    ASSERT_EQ(session.size(), 36u);
    const Headers in_session{{"mcp-session-id", session}, {"MCP-Protocol-Version", "2025-06-18"}};
    const std::string legacy_list = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";
    const std::string before = server().post(legacy_list, in_session).body;
    // "initialize" opens the legacy era even under a modern version header.
    auto opened = server().post(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
                                {{"MCP-Protocol-Version", "2026-07-28"}});
    EXPECT_EQ(opened.status, 200);
    EXPECT_EQ(opened.headers["mcp-session-id"].size(), 36u);

    for (Request request : {modern("server/discover"), modern("tools/list"),
                            modern("tools/call", {{"name", "vault_read"}, {"arguments", json::object()}})}) {
        // with and without the legacy session's id
        for (bool with_session : {false, true}) {
            if (with_session) request.headers["mcp-session-id"] = session;
            auto reply = send(request);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.headers.count("mcp-session-id"), 0u);
            EXPECT_EQ(reply.json_body()["result"]["resultType"], "complete");
        }
        auto legacy = server().post(legacy_list, in_session);
        EXPECT_EQ(legacy.status, 200);
        EXPECT_EQ(legacy.body, before);
    }
    // Modern requests opened no session and closed none: this one is still the
    // only one to end, once.
    EXPECT_EQ(server().request("DELETE", "/mcp", "", {{"mcp-session-id", session}}).status, 204);
    EXPECT_EQ(server().post(legacy_list, in_session).status, 404);
    EXPECT_EQ(send(modern("tools/list")).status, 200);
}

// A listen subscription is acknowledged at once and stays open.
TEST_F(Modern, ListenIsAcknowledgedAndHeldOpen) {
    const Request listen = modern("subscriptions/listen", {{"notifications", {{"toolsListChanged", true}}}}, 42);
    const int fd = open_request(server().port(), listen);
    ASSERT_GE(fd, 0);
    const std::string got = read_until(fd, "}\n\n");  // the first event, whole
    ::close(fd);
    const auto head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << got;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
    EXPECT_TRUE(got.contains("Content-Type: text/event-stream")) << got;
    EXPECT_EQ(first_event(got), json({{"jsonrpc", "2.0"},
                           {"method", "notifications/subscriptions/acknowledged"},
                           {"params",
                            {{"_meta", {{"io.modelcontextprotocol/subscriptionId", 42}}},
                             {"notifications", json::object()}}}}));
    // Still serving after the subscriber left.
    EXPECT_EQ(send(modern("tools/list")).status, 200);
}

// When the connection table needs a listen stream's seat for a new client,
// the stream ends with the subscription's result, and the new client is
// served.
TEST(ModernListen, GivesWayWithItsResultWhenTheTableIsFull) {
    e2e::Server server({}, 64);  // at most 48 connections
    std::vector<int> streams;
    for (int id = 0; id < 48; ++id) {
        const Request listen = modern("subscriptions/listen", {{"notifications", json::object()}}, id);
        const int fd = open_request(server.port(), listen);
        ASSERT_TRUE(read_until(fd, "}\n\n").contains("acknowledged"));
        streams.push_back(fd);
    }
    const Request list = modern("tools/list");
    EXPECT_EQ(server.post(list.body(), list.headers).status, 200);
    // The longest waiting subscription gave way: its result, then the end.
    const std::string rest = read_until(streams[0], "never sent");
    EXPECT_EQ(first_event(rest),
              json({{"id", 0},
                    {"jsonrpc", "2.0"},
                    {"result",
                     {{"_meta",
                       {{"io.modelcontextprotocol/serverInfo", {{"name", "velmora"}, {"version", "0.1.0"}}},
                        {"io.modelcontextprotocol/subscriptionId", 0}}},
                      {"resultType", "complete"}}}}))
        << rest;
    EXPECT_TRUE(rest.ends_with("0\r\n\r\n")) << rest;
    for (int fd : streams) ::close(fd);
}

// When a modern call's client leaves, the call's child and everything it
// started end, and the server goes on. A legacy call whose client leaves
// runs on, its child untouched, as always.
TEST(ModernDisconnect, EndsTheCallsChildrenInTheModernEraOnly) {
    e2e::Server server;
    const auto pids = server.stub_dir() / "pids";
    // The companion stand-in starts a helper, records both pids, and waits.
    testing_support::write_script(server.stub_dir() / "wendle",
                                  "sleep 300 &\necho $$ $! >> '" + pids.string() + "'\nwait");
    auto pids_of_call = [&](std::size_t n) {
        std::vector<std::pair<pid_t, pid_t>> lines;
        for (int i = 0; i < 6000; ++i) {
            std::istringstream text(testing_support::read_file(pids));
            lines.clear();
            for (pid_t child, helper; text >> child >> helper;) lines.emplace_back(child, helper);
            if (lines.size() > n) return lines[n];
            usleep(10000);
        }
        ADD_FAILURE() << "call " << n << " started no child";
        return std::pair<pid_t, pid_t>{-1, -1};
    };
    const Request call = modern("tools/call", {{"name", "sessions"}, {"arguments", json::object()}});

    const Request legacy{{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", "sessions"}}}}, {}};
    const int legacy_fd = open_request(server.port(), legacy);
    const auto [legacy_child, legacy_helper] = pids_of_call(0);
    ::close(legacy_fd);

    const int modern_fd = open_request(server.port(), call);
    const auto [modern_child, modern_helper] = pids_of_call(1);
    ::close(modern_fd);
    EXPECT_TRUE(testing_support::ended(modern_child));
    EXPECT_TRUE(testing_support::ended(modern_helper));
    // The legacy call was left first, and its child still runs.
    EXPECT_TRUE(testing_support::running(legacy_child));
    EXPECT_TRUE(testing_support::running(legacy_helper));
    ::kill(legacy_helper, SIGKILL);
    ::kill(legacy_child, SIGKILL);
    // The server goes on serving.
    const Request list = modern("tools/list");
    EXPECT_EQ(server.post(list.body(), list.headers).status, 200);
}
