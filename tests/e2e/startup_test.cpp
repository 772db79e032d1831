// Start-up: refusals, exit statuses and the switches of the catalogue.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/catalogue_names.hpp"
#include "e2e/fixture.hpp"

using e2e::json;

namespace {

// Builds the exact standard-error text expected when the server refuses its bearer token; only the
// reason clause varies between the cases.
std::string refusal(const std::string& reason) {
    return "velmora-mcp: refusing to start — VELMORA_MCP_BEARER " + reason +
           ".\nThis hub is reachable from outside this machine, so it will not serve with a guessable token.\n"
           "The token lives in ~/.wendle/config/toolport.env; if that file is missing or unreadable the launchd "
           "job sources nothing and lands here.\nGenerate one with:  openssl rand -hex 32\n";
}

std::vector<std::string> tool_names(const e2e::Server& server) {
    std::vector<std::string> names;
    const json list = server.rpc("tools/list");
    // Names keep the order the server lists them in, which CatalogueKeepsItsFixedOrder depends on.
    for (const auto& tool : list["result"]["tools"]) names.push_back(tool["name"]);
    return names;
}

}  // namespace

TEST(Startup, BearerRefusals) {
    struct Case {
        std::optional<std::string> token;
        std::string reason;
    };
    // Tokens made only of spaces, tabs or newlines count as empty, and the retired default token
    // is refused as firmly as a missing one.
    const Case cases[] = {
        {std::nullopt, "is not set"},
        {"", "is set but empty"},
        {"   ", "is set but empty"},
        {"\t\n", "is set but empty"},
        {"velmora-dev-token", "is set to the old built-in default, which is public knowledge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The refusal comes before the address is looked at.
        auto exit = e2e::run_to_exit({{"VELMORA_MCP_BEARER", c.token}, {"VELMORA_MCP_ADDR", "not an address"}});
        EXPECT_EQ(exit.status, 78);
        EXPECT_EQ(exit.err, refusal(c.reason));
    }
}

TEST(Startup, BadAddresses) {
    for (const char* addr : {"localhost:9611", "127.0.0.1", "127.0.0.1:99999", "::1:80", "[127.0.0.1]:80", ""}) {
        SCOPED_TRACE(addr);
        auto exit = e2e::run_to_exit({{"VELMORA_MCP_ADDR", addr}});
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.err, "velmora-mcp: bad addr " + std::string(addr) + ": invalid socket address syntax\n");
    }
}

TEST(Startup, ListenerFailureAfterTheServingLine) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the kernel picks a free one; getsockname then reads back which
    // port it chose.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string taken = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // The test's listener is still open here, so the server's own listen on the same address must
    // fail.
    auto exit = e2e::run_to_exit({{"VELMORA_MCP_ADDR", taken}});
    ::close(fd);
    EXPECT_EQ(exit.status, 1);
    // The serving line is printed before the bind is attempted, so a failed start still shows it,
    // followed by the error.
    EXPECT_EQ(exit.err, "velmora-mcp serving on http://" + taken + "/mcp\nvelmora-mcp: Address already in use\n");
}

TEST(Startup, TokenIsUsedExactlyAsSet) {
    // The configured token carries a trailing space.
    e2e::Server server({{{"VELMORA_MCP_BEARER", std::string(e2e::token) + " "}}});
    EXPECT_NE(server.stderr_text().find("velmora-mcp serving on http://127.0.0.1:"), std::string::npos);
    auto ping = [&](const std::string& header) {
        return e2e::http_request(server.port(), "POST", "/mcp", R"({"id":1,"method":"ping"})",
                                 {{"Authorization", header}})
            .status;
    };
    // Sending the token without that space is rejected, so the server does not trim the configured
    // value.
    EXPECT_EQ(ping(std::string("Bearer ") + e2e::token), 401);
}

TEST(Startup, CatalogueKeepsItsFixedOrder) {
    e2e::Server server;
    const auto names = tool_names(server);
    ASSERT_FALSE(names.empty());
    const auto catalogue_order = e2e::catalogue_names(true, true);
    auto next = catalogue_order.begin();
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Each search starts just past the previous match, so a name listed out of order or twice
        // runs off the end. With a catalogue of a, b, c, the list a, c passes, but c, a fails
        // because the search for a begins after c.
        next = std::find(next, catalogue_order.end(), name);
        ASSERT_NE(next, catalogue_order.end()) << "unknown or out of order";
        ++next;
    }
}

TEST(Startup, SwitchesNeedExactValues) {
    // Values that look right but are not exact enable nothing.
    e2e::Server near_misses({{{"WENDLE_TRADE_MCP_ROLE", "Trader"}, {"WENDLE_MCP_AGENT_SEND", "ON"}}});
    e2e::Server plain;
    EXPECT_EQ(tool_names(near_misses), tool_names(plain));
    // Neither a trailing space on the role nor the value "1" for agent send changes the tool list.
    e2e::Server trailing({{{"WENDLE_TRADE_MCP_ROLE", "trader "}, {"WENDLE_MCP_AGENT_SEND", "1"}}});
    EXPECT_EQ(tool_names(trailing), tool_names(plain));
}
