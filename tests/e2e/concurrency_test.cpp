// Many clients at once against the real server: each opens its own session,
// pings, lists and calls tools with it (an in-process call, a ledger call and
// an audited fs call) and ends it, while the others do the same. Under the
// tsan preset the server is built with ThreadSanitizer and stops at its
// first report.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/fixture.hpp"

using e2e::json;

namespace {

json message(int id, const std::string& method, json params = json::object()) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// One client's rounds; the first failure ends them.
void client_rounds(const e2e::Server& server, int client, int rounds) {
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("client " + std::to_string(client) + " round " + std::to_string(r));
        auto opened = server.post(message(1, "initialize", {{"clientInfo", {{"name", "c" + std::to_string(client)}}}}).dump());
        ASSERT_EQ(opened.status, 200) << opened.body;
        const std::map<std::string, std::string> session{{"mcp-session-id", opened.headers["mcp-session-id"]}};
        ASSERT_FALSE(session.begin()->second.empty());

        EXPECT_EQ(server.post(message(2, "ping").dump(), session).json_body()["result"], json::object());
        EXPECT_FALSE(server.post(message(3, "tools/list").dump(), session).json_body()["result"]["tools"].empty());
        for (const auto& [tool, arguments] : {std::pair{"vault_search", json{{"query", "notes"}}},
                                              std::pair{"work_list", json::object()},
                                              std::pair{"fs_read", json{{"path", "/etc/hostname"}}}}) {
            auto called = server.post(message(4, "tools/call", {{"arguments", arguments}, {"name", tool}}).dump(), session);
            ASSERT_EQ(called.status, 200) << tool << ": " << called.body;
            EXPECT_TRUE(called.json_body()["result"].contains("isError")) << called.body;
        }
        EXPECT_EQ(server.request("DELETE", "/mcp", "", session).status, 204);
        EXPECT_EQ(server.post(message(5, "ping").dump(), session).status, 404);
    }
}

TEST(ServerConcurrency, ClientsWithSessionsOfTheirOwnInParallel) {
    e2e::Server server;
    constexpr int clients = 8;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) threads.emplace_back([&, c] { client_rounds(server, c, 4); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(server.rpc("ping")["result"], json::object());
    EXPECT_EQ(server.stderr_text().find("ThreadSanitizer"), std::string::npos) << server.stderr_text();
}

}  // namespace
