// The hub from many threads at once: sessions opened, touched, swept and
// closed together, and tool calls dispatched by a pool of workers. Built
// under ThreadSanitizer (the tsan preset) these are the hub's race checks.
#include <gtest/gtest.h>

#include <toolport/hub.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace {

namespace asio = boost::asio;
using toolport::json;
using toolport::ToolOutput;

// Number of threads that drive the hub at once in each test.
constexpr int threads = 4;

// Each tool echoes its arguments behind a prefix naming its kind, so a reply shows which path
// served it and with what arguments.
ToolOutput inline_echo(const json& args) { return ToolOutput::success("inline " + toolport::dump(args)); }

asio::awaitable<ToolOutput> awaited_echo(json args) {
    ToolOutput out = ToolOutput::success("awaited " + toolport::dump(args));
    co_return out;
}

// Builds a tools/call request whose argument n equals the request id, so each reply can be matched
// to its own call.
json call_message(int id, const std::string& tool) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"method", "tools/call"},
            {"params", {{"arguments", {{"n", id}}}, {"name", tool}}}};
}

TEST(HubConcurrency, SessionsOpenedTouchedAndClosedFromManyThreads) {
    toolport::Toolport hub("hub", "1", "", {});
    constexpr int rounds = 200;
    std::atomic<int> closed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                // Each thread opens, touches, sweeps and closes its own session, so every check
                // must hold whatever the other threads are doing meanwhile.
                const std::string id = hub.open_session("client");
                EXPECT_TRUE(hub.sweep_and_touch(id));
                EXPECT_TRUE(hub.sweep_and_touch(std::nullopt));
                EXPECT_GE(hub.session_count(), 1u);
                // Only closes that found the session are counted. Each id is closed once, by the
                // thread that opened it, so every one must succeed.
                if (hub.close_session(id)) ++closed;
                // A closed session cannot be touched back to life.
                EXPECT_FALSE(hub.sweep_and_touch(id));
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // After the join, every session was closed exactly once and none is left over.
    EXPECT_EQ(closed, threads * rounds);
    EXPECT_EQ(hub.session_count(), 0u);
}

// Calls of an inline tool and an awaited one, initialisations and pings, all
// in flight together on one io_context run by several threads, as the server
// runs it.
TEST(HubConcurrency, ToolCallsAndSessionsOnAPoolOfWorkers) {
    std::vector<toolport::Tool> tools{
        toolport::Tool("inline_echo", "Echoes inline.", {{"type", "object"}}, toolport::inline_handler(toolport::Work::files, inline_echo)),
        toolport::Tool("awaited_echo", "Echoes awaited.", {{"type", "object"}}, awaited_echo)};
    toolport::Toolport hub("hub", "1", "", std::move(tools));
    const std::string session = hub.open_session("client");

    constexpr int calls = 120;
    asio::io_context io;
    std::vector<std::future<toolport::MessageOutcome>> outcomes;
    for (int i = 0; i < calls; ++i) {
        // The id's remainder by four picks the message in turn: initialize, ping, inline tool
        // call, awaited tool call.
        json message = i % 4 == 0   ? json{{"id", i}, {"jsonrpc", "2.0"}, {"method", "initialize"}}
                       : i % 4 == 1 ? json{{"id", i}, {"jsonrpc", "2.0"}, {"method", "ping"}}
                                    : call_message(i, i % 4 == 2 ? "inline_echo" : "awaited_echo");
        // Handlers are only queued here; nothing runs until the worker threads call io.run below.
        outcomes.push_back(asio::co_spawn(io, hub.handle(std::move(message), session), asio::use_future));
    }
    std::vector<std::thread> workers;
    // Several threads run the one context, so a handler may resume on any of them.
    for (int t = 0; t < threads; ++t) workers.emplace_back([&] { io.run(); });
    for (auto& worker : workers) worker.join();

    for (int i = 0; i < calls; ++i) {
        SCOPED_TRACE(i);
        auto outcome = outcomes[i].get();
        auto* reply = std::get_if<toolport::Reply>(&outcome);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->body["id"], i);
        // Only the initialize replies carry a new session.
        EXPECT_EQ(reply->new_session.has_value(), i % 4 == 0);
        if (i % 4 >= 2) {
            const std::string kind = i % 4 == 2 ? "inline " : "awaited ";
            // The echoed text holds the compact dump of the call's own arguments, showing no call
            // saw another's.
            EXPECT_EQ(reply->body["result"]["content"][0]["text"], kind + R"({"n":)" + std::to_string(i) + "}");
        }
    }
    // One session opened at the start plus one per initialize: 120 / 4 = 30 more, 31 in all.
    EXPECT_EQ(hub.session_count(), 1u + calls / 4);
}

}  // namespace
