// Blocking work runs on the pool, never on the thread that awaits it.
#include <gtest/gtest.h>

#include <toolport/tool.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

namespace {

namespace asio = boost::asio;
using toolport::json;
using toolport::ToolOutput;

struct Threads {
    std::thread::id work, resumed;
    int value = 0;
};

asio::awaitable<Threads> where_things_run() {
    Threads threads;
    auto work = [&threads] {
        threads.work = std::this_thread::get_id();
        return 42;
    };
    threads.value = co_await toolport::blocking(toolport::Work::files, std::move(work));
    threads.resumed = std::this_thread::get_id();
    co_return threads;
}

TEST(BlockingPool, RunsOnThePoolAndResumesTheCaller) {
    asio::io_context context;
    auto future = asio::co_spawn(context, where_things_run(), asio::use_future);
    context.run();
    const Threads threads = future.get();
    EXPECT_EQ(threads.value, 42);
    EXPECT_NE(threads.work, std::this_thread::get_id());
    EXPECT_EQ(threads.resumed, std::this_thread::get_id());
}

asio::awaitable<std::string> throwing() {
    auto work = []() -> int { throw std::runtime_error("disk on fire"); };
    try {
        co_await toolport::blocking(toolport::Work::files, std::move(work));
    } catch (const std::runtime_error& e) {
        co_return e.what();
    }
    co_return "nothing thrown";
}

TEST(BlockingPool, WhatTheWorkThrowsReachesTheCaller) {
    asio::io_context context;
    auto future = asio::co_spawn(context, throwing(), asio::use_future);
    context.run();
    EXPECT_EQ(future.get(), "disk on fire");
}

// An inline tool whose call waits until the gate opens; only another task on
// the same one-threaded context opens it. Run on that thread, the call would
// wait for ever (here: give up after a generous while and say so).
std::promise<void> gate;

ToolOutput wait_for_gate(const json&) {
    if (gate.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return ToolOutput::failure("the gate never opened: the call held the only thread");
    }
    return ToolOutput::success("through");
}

TEST(BlockingPool, AnInlineToolLeavesItsThreadFree) {
    gate = std::promise<void>();
    const toolport::Handler handler = toolport::inline_handler(toolport::Work::database, &wait_for_gate);
    asio::io_context context;
    auto future = asio::co_spawn(context, handler(json::object()), asio::use_future);
    asio::post(context, [] { gate.set_value(); });
    context.run();
    EXPECT_EQ(future.get(), ToolOutput::success("through"));
}

// Every database thread waits on a lock that only the test releases; a file
// read and a process start still run at once, each on a pool of its kind,
// and the database work queued behind the full pool runs once it frees up.
TEST(BlockingPool, OneKindFullLeavesTheOthersFree) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> database_done = 0;
    int quick_done = 0;  // on the context's one thread
    std::vector<std::string> order;
    std::mutex order_mutex;
    auto note = [&](std::string what) {
        std::lock_guard lock(order_mutex);
        order.push_back(std::move(what));
    };
    auto held = [&]() -> asio::awaitable<void> {
        // Bounded, so that a pool that starved the others fails the test instead of hanging it.
        auto wait = [&] { released.wait_for(std::chrono::seconds(60)); };
        co_await toolport::blocking(toolport::Work::database, std::move(wait));
        if (++database_done == int(toolport::database_threads) + 1) note("database");
    };
    auto quick = [&](toolport::Work kind, std::string name) -> asio::awaitable<void> {
        auto nothing = [] {};
        co_await toolport::blocking(kind, std::move(nothing));
        note(name);
        if (++quick_done == 2) release.set_value();
    };
    asio::io_context context;
    for (std::size_t i = 0; i <= toolport::database_threads; ++i) asio::co_spawn(context, held(), asio::detached);
    asio::co_spawn(context, quick(toolport::Work::files, "files"), asio::detached);
    asio::co_spawn(context, quick(toolport::Work::spawn, "spawn"), asio::detached);
    // Run until everything is done; the promise guards against a hang.
    std::thread runner([&] { context.run(); });
    runner.join();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{"files", "spawn"}));
    EXPECT_EQ(order.back(), "database");
}

}  // namespace
