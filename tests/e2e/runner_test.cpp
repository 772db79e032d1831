// Children are awaited, never waited for on a worker thread: while twenty
// tool calls hang on companions that have not finished, the server still
// answers at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "e2e/stub_helpers.hpp"

using e2e::json;
namespace fs = std::filesystem;

namespace {

// The companion marks its start, then blocks until the test releases it,
// which it does only after it has seen the ping answered. The order of events
// is fixed by the test, not by how long anything takes.
TEST(Runner, PingIsAnsweredWhileTwentyCallsWaitOnChildren) {
    constexpr int calls = 20;
    e2e::Server server;
    fs::create_directories(server.home() / ".local" / "bin");
    e2e::GatedProgram companion(server.home() / ".local" / "bin", "wendle", "released");

    std::mutex mutex;
    std::vector<std::string> events;
    auto record = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    std::vector<e2e::CallResult> results(calls);
    std::vector<std::thread> threads;
    for (int i = 0; i < calls; ++i) {
        threads.emplace_back([&, i] {
            // agent_launch: its 90-second limit leaves room for a slow machine.
            results[i] = server.call("agent_launch", {{"cwd", "/w/" + std::to_string(i)}, {"brief", "wait"}});
            record("call");
        });
    }

    EXPECT_EQ(companion.wait_started(calls), calls);

    // A server whose workers sat in waitpid would not answer here at all.
    try {
        auto pong = server.rpc("ping", json::object());
        EXPECT_EQ(pong["result"], json::object());
        record("ping");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "ping: " << e.what();
    }

    companion.release(calls);
    for (auto& thread : threads) thread.join();

    ASSERT_EQ(events.size(), calls + 1u);
    EXPECT_EQ(events.front(), "ping");
    for (const auto& result : results) {
        EXPECT_FALSE(result.is_error) << result.text;
        EXPECT_EQ(result.text, "released");
    }
}

// A companion script that logs its arguments and, for the brief
// "background", leaves a helper behind holding its output, as a launcher
// that starts a long-lived session does.
class RunnerCompanion : public e2e::SharedServer<RunnerCompanion> {
public:  // read by the shared base
    static void prepare(e2e::Server& server) {
        const fs::path companion = server.home() / ".local" / "bin" / "wendle";
        fs::create_directories(companion.parent_path());
        std::ofstream(companion) << "#!/bin/sh\n"
                                 << "echo \"$@\" >> '" << log().string() << "'\n"
                                 << "if [ \"$5\" = background ]; then sleep 60 & echo $! > '" << helper().string()
                                 << "'; fi\n"
                                 << "echo launched\n";
        fs::permissions(companion, fs::perms::owner_all);
    }

protected:
    static fs::path log() { return server_->root() / "companion.log"; }
    static fs::path helper() { return server_->root() / "helper.pid"; }
};

TEST_F(RunnerCompanion, AnswersOnceTheCompanionExitsThoughItsHelperLivesOn) {
    auto result = server_->call("agent_launch", {{"cwd", "/w"}, {"brief", "background"}});
    EXPECT_FALSE(result.is_error) << result.text;
    EXPECT_EQ(result.text, "launched");
    std::ifstream in(helper());
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    EXPECT_EQ(::kill(pid, 0), 0) << "the answer waited for the helper to end";
    ::kill(pid, SIGKILL);
}

// A NUL byte would cut the argument short when the child starts: the call is
// refused and the companion never runs.
TEST_F(RunnerCompanion, AnArgumentHoldingANulByteIsRefused) {
    auto logged = [] {
        std::ifstream in(log());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = logged();
    const json cases[] = {
        {{"cwd", "/w"}, {"brief", std::string("safe\0--all", 10)}},
        {{"cwd", std::string("/\0/etc", 6)}, {"brief", "list"}},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.dump());
        auto result = server_->call("agent_launch", args);
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, "spawn wendle: an argument holds a NUL byte; nothing was run");
    }
    EXPECT_EQ(logged(), before) << "the companion ran";
}

}  // namespace
