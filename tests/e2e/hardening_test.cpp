// The server under hostile and unlucky network input, through the real binary:
// oversize chunked framing, foreign browser origins, idle connection floods.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "fleet/platform/platform.hpp"
#include "ledger/companion_schema.hpp"
#include "sqlite/sqlite.hpp"

namespace {

using e2e::json;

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

namespace {

// Whether the server has closed the connection by the time the client's
// receive limit runs out (never answered: no byte arrives).
bool closed_without_answer(int fd, int limit_seconds) {
    timeval limit{limit_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

}  // namespace

// A connection has 10 s to send its first whole header, whether it sends
// nothing or trickles one; a call may run past that deadline and is answered.
TEST(ConnectionDeadlines, HeaderDeadlineClosesAndARunningCallOutlivesIt) {
    e2e::Server server;
    server.stub("wendle", {.out = "[]", .delay_seconds = 12});  // cron_list allows 30 s

    const int silent = e2e::connect_to(server.port());
    ASSERT_GE(silent, 0);
    const int trickling = e2e::send_request(server.port(), "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    ASSERT_GE(trickling, 0);
    std::jthread trickle([trickling](std::stop_token stop) {
        // A header byte every half second, for longer than the deadline.
        for (int i = 0; i < 100 && !stop.stop_requested(); ++i) {
            if (fleet::send_without_sigpipe(trickling, "x", 1) != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    e2e::CallResult long_call;
    std::jthread caller([&] { long_call = server.call("cron_list", json::object()); });

    // Closed well before 30 s, the deadline of a working connection's next request.
    EXPECT_TRUE(closed_without_answer(silent, 20)) << "a silent connection outlived the header deadline";
    EXPECT_TRUE(closed_without_answer(trickling, 20)) << "a trickled header outlived the header deadline";
    trickle.request_stop();
    trickle.join();
    caller.join();
    EXPECT_FALSE(long_call.is_error) << long_call.text;
    EXPECT_EQ(long_call.text, "[]");
    ::close(silent);
    ::close(trickling);
}

// With every seat running a call, a new connection is closed unanswered, and
// no running call loses its connection for it. The seats are held by ledger
// claims waiting out their 3 s busy time-out behind a write lock this test
// holds; a claim that gave up keeps its seat while its connection drains.
TEST(ConnectionCap, AllSeatsRunningCallsTurnANewConnectionAway) {
    e2e::TempDir dir;
    const auto ledger_file = dir.path() / "ledger.db";
    ASSERT_TRUE(ledger::create_companion_ledger(ledger_file.string()));
    e2e::Server server({.env = {{"WENDLE_LEDGER", ledger_file.string()}}}, 256);  // a cap of 192 connections
    constexpr int cap = 192;
    auto holder = sqlite::Connection::open(ledger_file.string(), sqlite::read_write);
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));

    const std::string claim = e2e::call_request("work_claim", {{"ref", "FP-00000000"}});
    std::vector<pollfd> claims;
    for (int i = 0; i < cap; ++i) {
        const int fd = e2e::send_request(server.port(), claim);
        ASSERT_GE(fd, 0);
        claims.push_back({fd, POLLIN, 0});
    }
    // The first answers come when the first claims give up, seconds after
    // every claim was read.
    ASSERT_GT(::poll(claims.data(), claims.size(), 60'000), 0);

    auto newcomer = e2e::raw_request(server.port(), e2e::post_request(ping));
    EXPECT_EQ(newcomer.status, 0) << "served with every seat running a call: " << newcomer.body;

    ASSERT_TRUE(holder->exec("ROLLBACK"));
    for (const auto& claim_fd : claims) {
        auto reply = e2e::read_reply(claim_fd.fd);
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(json::parse(reply.body.empty() ? "{}" : reply.body).contains("result")) << reply.body;
    }
    EXPECT_EQ(server.post(ping).body, pong);
}

// The fixture's check of a server's standard error, on the reports each
// sanitizer opens with.
TEST(SanitizerCheck, FindsAndQuotesTheFirstReport) {
    std::string long_report = "==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n";
    for (int i = 0; i < 20; ++i) long_report += "    #" + std::to_string(i) + " 0x0 in frame\n";
    struct Case {
        std::string name, text;
        std::optional<std::string> report;
    };
    const Case cases[] = {
        {"a clean run", "velmora-mcp serving on http://127.0.0.1:1/mcp\nwarning: short token\n", std::nullopt},
        {"undefined behaviour", "serving\nsrc/x.cpp:3:9: runtime error: load of null pointer\nmore\n",
         "src/x.cpp:3:9: runtime error: load of null pointer\nmore\n"},
        {"a data race", "serving\n==================\nWARNING: ThreadSanitizer: data race (pid=9)\n  Write of size 4\n",
         "WARNING: ThreadSanitizer: data race (pid=9)\n  Write of size 4\n"},
        {"a leak", "\n==3==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 32 byte(s)\n",
         "==3==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 32 byte(s)\n"},
        {"a long report: its first twelve lines", "serving\n" + long_report,
         long_report.substr(0, long_report.find("    #11"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e2e::sanitizer_report(c.text), c.report);
    }
}

#ifdef VELMORA_PLANTED_FAULTS
// A fault planted in the server fails the test that started it, and the
// failure quotes the report.
TEST(SanitizerCheck, APlantedFaultFailsTheTest) {
    const std::pair<std::string, std::string> faults[] = {
        {"signed-overflow", "runtime error: signed integer overflow"},
        {"heap-overflow", "ERROR: AddressSanitizer: heap-buffer-overflow"},
        {"leak", "ERROR: LeakSanitizer: detected memory leaks"},
    };
    for (const auto& [fault, opening] : faults) {
        SCOPED_TRACE(fault);
        e2e::Exit exit;
        EXPECT_NONFATAL_FAILURE(exit = e2e::run_to_exit({{"VELMORA_PLANTED_FAULT", fault}}), opening);
        EXPECT_NE(exit.status, 0);
        auto report = e2e::sanitizer_report(exit.err);
        ASSERT_TRUE(report) << exit.err;
        EXPECT_TRUE(report->contains(opening)) << *report;
    }
}
#endif
