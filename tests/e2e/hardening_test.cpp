// The server under hostile and unlucky network input, through the real binary:
// oversize chunked framing, foreign browser origins, idle connection floods.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "fleet/process/platform.hpp"

namespace {

const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

std::string hex(std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

// A chunked POST of `ping`, one byte per chunk, each chunk-size line carrying
// `extension`, ended by the trailer section `trailer`.
std::string chunked_ping(const std::string& extension, const std::string& trailer) {
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " +
                          std::string(e2e::token) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (char c : ping) request += hex(1) + extension + "\r\n" + c + "\r\n";
    return request + "0\r\n" + trailer + "\r\n";
}

std::string fields(std::size_t count, std::size_t value_size) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "X-T" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    return text;
}

class Hardening : public e2e::SharedServer<Hardening> {
public:  // read by the shared base
    static e2e::Server::Options options() {
        e2e::Server::Options options;
        options.env["VELMORA_MCP_ALLOWED_ORIGINS"] = " https://app.example ,http://10.0.0.5:8080";
        return options;
    }
};

}  // namespace

TEST_F(Hardening, ChunkedFramingIsBounded) {
    struct Case {
        std::string name, request;
        int status;
    };
    const Case cases[] = {
        {"small extensions and trailer", chunked_ping(";a=b", fields(2, 10)), 200},
        {"one 64 KiB trailer field", chunked_ping("", fields(1, 64 * 1024)), 431},
        {"a 10 KiB header field", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields(1, 10 * 1024) + "\r\n", 431},
        {"1 MiB of small trailer fields", chunked_ping("", fields(16 * 1024, 60)), 431},
        {"extensions past 2 MiB in total", chunked_ping(";x=" + std::string(56 * 1024, 'e'), ""), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = e2e::raw_request(server().port(), c.request);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.body, pong);
        }
        // the server lives on and serves the next client
        EXPECT_EQ(server().post(ping).body, pong);
    }
}

TEST_F(Hardening, ForeignBrowserOriginsAreRefused) {
    struct Case {
        std::string origin;
        int status;
    };
    const Case cases[] = {
        {"http://localhost:5173", 200},
        {"https://[::1]", 200},
        {"https://app.example", 200},          // configured
        {"http://10.0.0.5:8080", 200},         // configured
        {"https://app.example:443", 403},      // configured origins match exactly
        {"http://evil.example", 403},
        {"http://localhost.evil.example", 403},
        {"null", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        auto reply = server().post(ping, {{"Origin", c.origin}});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.status == 200 ? pong : "");
    }
}

namespace {

bool closed_by_server(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

// With 256 descriptors the server admits fewer connections than that; an
// idle flood beyond it gives way, oldest first, to the client that sends.
TEST(IdleFlood, ANewClientIsServedAndTheOldestIdleGiveWay) {
    e2e::Server server({}, 256);
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const int fd = e2e::connect_to(server.port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    auto reply = server.post(ping);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, pong);

    char byte;
    EXPECT_EQ(::recv(idle.front(), &byte, 1, 0), 0);  // the longest idle was closed
    const auto still_open = std::ranges::count_if(idle, [](int fd) { return !closed_by_server(fd); });
    // Only as many as the cap required were reclaimed: a server that waits for
    // deadlines would have dropped nearly all of them by the time it answers.
    EXPECT_GE(still_open, 150);
    EXPECT_FALSE(closed_by_server(idle.back()));
    for (int fd : idle) ::close(fd);
}

// Connections that sent a whole header with the token and then trickle their
// body a byte at a time hold their seats only until a new client needs one:
// at the cap the longest reading one gives way, and a fresh ping is answered
// while the rest still hold theirs.
TEST(SlowBodies, ANewClientIsServedAtTheCap) {
    e2e::Server server({}, 64);  // a cap of 48 connections
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                             std::string(e2e::token) +
                             "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{";
    std::vector<int> trickling;
    for (int i = 0; i < 60; ++i) {
        const int fd = e2e::connect_to(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fleet::send_without_sigpipe(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        trickling.push_back(fd);
    }
    auto reply = server.post(ping);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, pong);

    // Seats were reclaimed, but only as many as the newcomers needed.
    const auto still_open = std::ranges::count_if(trickling, [](int fd) { return !closed_by_server(fd); });
    EXPECT_LT(still_open, 60);
    EXPECT_GE(still_open, 30);
    for (int fd : trickling) ::close(fd);
}
