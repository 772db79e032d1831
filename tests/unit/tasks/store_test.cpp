// The task store on a real SQLite file, and the hub's tasks kept in it, with
// the wall clock injected: what is kept, what counts against the caps, what
// expires and what the sweep drops, the tasks of an owner that stopped, and
// a damaged or unwritable store.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <toolport/hub.hpp>

#include "catalogue.hpp"
#include "tasks/store.hpp"
#include "unit/fleet/support.hpp"

using toolport::json;
using toolport::TaskRow;
using toolport::TaskStatus;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t hour_ms = 3600000;

// The reply, once the loop has run everything the request started.
json answered(boost::asio::awaitable<json> request) {
    boost::asio::io_context loop;
    std::future<json> reply = boost::asio::co_spawn(loop, std::move(request), boost::asio::use_future);
    loop.run();
    return reply.get();
}

// A process that has ended: its mark names no running process.
toolport::ProcessMark ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return {child, 1};
}

TaskRow working(const std::string& id, const std::string& label, toolport::ProcessMark owner) {
    TaskRow task;
    task.id = id;
    task.label = label;
    task.created_ms = task.updated_ms = 1000;
    task.owner = owner;
    return task;
}

// The tasks' ids, sorted.
std::vector<std::string> ids_of(const toolport::Result<std::vector<TaskRow>>& tasks) {
    std::vector<std::string> ids;
    for (const auto& task : tasks.value()) ids.push_back(task.id);
    std::ranges::sort(ids);
    return ids;
}

TaskRow finished(TaskRow task, TaskStatus status, std::int64_t at_ms, std::string outcome = "") {
    task.status = status;
    task.updated_ms = at_ms;
    task.finished_ms = at_ms;
    task.outcome = std::move(outcome);
    return task;
}

class Store : public testing::Test {
protected:
    fs::path path() const { return dir_.path() / "var" / "tasks.db"; }
    std::shared_ptr<tasks::SqliteTaskStore> open() { return tasks::SqliteTaskStore::open(path()); }

    testing_support::ScratchDir dir_;
};

}  // namespace

// A row reads back as written, its outcome byte for byte, from a second
// connection too; a task ends once, and only a working one.
TEST_F(Store, KeepsRowsAndEndsAWorkingTaskOnce) {
    auto store = open();
    ASSERT_TRUE(store->usable());
    const std::string bytes = R"({"content":[{"text":"é \u0001 \"q\"","type":"text"}],"isError":false})";
    TaskRow task = working("a", "planner", store->self());
    ASSERT_EQ(store->insert(task, {}).value(), std::nullopt);

    const TaskRow done = finished(task, TaskStatus::completed, 2000, bytes);
    EXPECT_TRUE(store->end(done).value());
    EXPECT_FALSE(store->end(finished(task, TaskStatus::cancelled, 3000)).value());

    auto again = open()->find("a").value();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->outcome, bytes);
    EXPECT_EQ(again->status, TaskStatus::completed);
    EXPECT_EQ(again->label, "planner");
    EXPECT_EQ(again->finished_ms, 2000);
    EXPECT_EQ(again->owner, store->self());
    EXPECT_FALSE(store->find("b").value());
}

// Only working tasks count against the caps: a token's own, and all tokens'.
TEST_F(Store, CapsCountWorkingTasksOnly) {
    auto store = open();
    const toolport::TaskCaps caps{.per_token = 2, .total = 3};
    const auto me = store->self();
    ASSERT_EQ(store->insert(working("a1", "a", me), caps).value(), std::nullopt);
    ASSERT_EQ(store->insert(working("a2", "a", me), caps).value(), std::nullopt);
    auto refused = store->insert(working("a3", "a", me), caps).value();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->which, toolport::CapHit::Which::token);
    EXPECT_EQ(refused->cap, 2u);
    EXPECT_FALSE(store->find("a3").value());

    ASSERT_EQ(store->insert(working("b1", "b", me), caps).value(), std::nullopt);
    refused = store->full("c", caps).value();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->which, toolport::CapHit::Which::total);

    // A finished task frees its place at once.
    ASSERT_TRUE(store->end(finished(working("a1", "a", me), TaskStatus::cancelled, 2000)).value());
    EXPECT_EQ(store->full("a", caps).value(), std::nullopt);
}

// The sweep drops what expired, then the oldest finished tasks beyond the
// bound; working tasks stay whatever their age.
TEST_F(Store, SweepDropsExpiredAndOldestFinished) {
    auto store = open();
    const auto me = store->self();
    for (int n = 0; n < 6; ++n) {
        const std::string id = "t" + std::to_string(n);
        ASSERT_EQ(store->insert(working(id, "a", me), {}).value(), std::nullopt);
        if (n > 0) {
            ASSERT_TRUE(store->end(finished(working(id, "a", me), TaskStatus::completed, n * 1000, "{}")).value());
        }
    }
    ASSERT_TRUE(store->sweep(1000, 3));  // t1 expired; t2 the oldest beyond three finished
    std::vector<std::string> kept;
    for (int n = 0; n < 6; ++n) {
        if (store->find("t" + std::to_string(n)).value()) kept.push_back("t" + std::to_string(n));
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"t0", "t3", "t4", "t5"}));
}

// A working task whose owner stopped is an orphan; one whose owner runs (this
// process, or another, such as the parent) is not, unless asked for this
// process's own at a stop.
TEST_F(Store, OrphansAreTheTasksOfOwnersThatStopped) {
    auto store = open();
    const toolport::ProcessMark parent{::getppid(), 0};
    const toolport::ProcessMark reused{::getpid(), 1};  // this pid, another start time
    ASSERT_EQ(store->insert(working("gone", "a", ended_process()), {}).value(), std::nullopt);
    ASSERT_EQ(store->insert(working("parent", "a", parent), {}).value(), std::nullopt);
    ASSERT_EQ(store->insert(working("mine", "a", store->self()), {}).value(), std::nullopt);
    if (store->self().started != 0) {
        ASSERT_EQ(store->insert(working("reused", "a", reused), {}).value(), std::nullopt);
        EXPECT_EQ(ids_of(store->orphans(false)), (std::vector<std::string>{"gone", "reused"}));
    } else {
        EXPECT_EQ(ids_of(store->orphans(false)), (std::vector<std::string>{"gone"}));
    }
    EXPECT_EQ(ids_of(store->orphans(true)), (std::vector<std::string>{"mine"}));
}

// A file that is no database is moved aside with the time in its name, never
// truncated, and a new store starts; a store that cannot be created says why.
TEST_F(Store, DamagedStoreIsMovedAsideAndUnwritableOneSaysWhy) {
    fs::create_directories(path().parent_path());
    const std::string garbage(8192, 'x');
    testing_support::write_file(path(), garbage);
    auto store = open();
    EXPECT_TRUE(store->usable());
    ASSERT_EQ(store->insert(working("a", "a", store->self()), {}).value(), std::nullopt);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(path().parent_path())) {
        if (entry.path().filename().string().starts_with("tasks.db.corrupt-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside[0].filename().string(), std::regex(R"(tasks\.db\.corrupt-\d{8}T\d{6}Z)")));
    EXPECT_EQ(testing_support::read_file(aside[0]), garbage);

    // A folder that cannot be made: a file stands where it would be.
    const fs::path blocked = dir_.path() / "blocked";
    testing_support::write_file(blocked, "a file");
    auto unwritable = tasks::SqliteTaskStore::open(blocked / "var" / "tasks.db");
    ASSERT_FALSE(unwritable->usable());
    EXPECT_TRUE(unwritable->usable().error().contains("cannot be opened")) << unwritable->usable().error();
    EXPECT_FALSE(unwritable->full("a", {}));
}

// ---------------------------------------------------------- the hub's tasks

namespace {

// A long tool that takes as many milliseconds as its argument says.
toolport::Tool sleeper() {
    return toolport::Tool("sleep", "sleeps", json::object(), [](json args) -> boost::asio::awaitable<toolport::ToolOutput> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(args.value("ms", 0)));
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_return toolport::ToolOutput::success("slept");
    });
}

json declared(json params) {
    params["_meta"] = {{"io.modelcontextprotocol/clientCapabilities",
                        {{"extensions", {{"io.modelcontextprotocol/tasks", json::object()}}}}},
                       {"io.modelcontextprotocol/protocolVersion", "2026-07-28"}};
    return params;
}

class HubTasks : public Store {
protected:
    HubTasks() : hub_("t", "1", "", {sleeper()}, {}, {{"sleep"}}) {
        hub_.use_task_store(open(), {}, [this] { return now_; });
        hub_.on_task_change([this](const TaskRow& task) { changes_.push_back(std::string(toolport::status_name(task.status))); });
    }

    json call(int ms) {
        return answered(hub_.call_modern(declared({{"name", "sleep"}, {"arguments", {{"ms", ms}}}}), 1));
    }
    json get(const std::string& id, const std::string& label = "operator") {
        toolport::RequestFields fields{"tasks/get", json(2), declared({{"taskId", id}})};
        auto who = std::make_shared<const toolport::Principal>(toolport::Principal{label, std::nullopt, nullptr});
        return answered(hub_.task_method(std::move(fields), label == "operator" ? nullptr : who));
    }

    toolport::Toolport hub_;
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
    std::vector<std::string> changes_;
};

}  // namespace

// A call that ends within three seconds answers directly; one that runs past
// them becomes a task, which completes, is another token's unknown, and
// expires an hour after it finished, by the injected clock.
TEST_F(HubTasks, ThresholdTokenAndExpiry) {
    EXPECT_EQ(call(10)["result"]["resultType"], "complete");
    EXPECT_TRUE(changes_.empty());

    const json task = call(3300)["result"];  // answered once the task has completed too
    ASSERT_EQ(task["resultType"], "task") << task.dump();
    const std::string id = task["taskId"];
    const json done = get(id)["result"];
    EXPECT_EQ(done["status"], "completed") << done.dump();
    EXPECT_EQ(done["result"]["content"][0]["text"], "slept");
    EXPECT_EQ(changes_, (std::vector<std::string>{"working", "completed"}));

    EXPECT_EQ(get(id, "planner")["error"]["code"], -32602);
    now_ += 59min;
    EXPECT_EQ(get(id)["result"]["status"], "completed");
    now_ += 2min;
    EXPECT_EQ(get(id)["error"]["code"], -32602);
}

// When the cap fills while two calls run, the one past it answers directly at
// its end instead of becoming a task.
TEST_F(HubTasks, ACapFilledDuringTheGraceAnswersDirectly) {
    hub_.use_task_store(open(), {.per_token = 1, .total = 256}, [this] { return now_; });
    boost::asio::io_context context;
    std::vector<std::future<json>> calls;
    for (int n = 0; n < 2; ++n) {
        calls.push_back(boost::asio::co_spawn(
            context, hub_.call_modern(declared({{"name", "sleep"}, {"arguments", {{"ms", 3300}}}}), n),
            boost::asio::use_future));
    }
    context.run();
    std::multiset<std::string> kinds;
    for (auto& call : calls) kinds.insert(call.get()["result"].value("resultType", ""));
    EXPECT_EQ(kinds, (std::multiset<std::string>{"complete", "task"}));
}

// At the end of a drain a task still working reads failed in the words of a
// stop, and its work is ended.
TEST_F(HubTasks, TheDrainsEndFailsWorkingTasks) {
    boost::asio::io_context context;
    auto created = boost::asio::co_spawn(
        context, hub_.call_modern(declared({{"name", "sleep"}, {"arguments", {{"ms", 600000}}}}), 1),
        boost::asio::use_future);
    std::thread loop([&context] { context.run(); });
    const std::string id = created.get()["result"].value("taskId", "");
    hub_.end_tasks();
    loop.join();  // the work ended
    const json task = get(id)["result"];
    EXPECT_EQ(task["status"], "failed") << task.dump();
    EXPECT_EQ(task["statusMessage"], "the server stopped while the call ran");
    EXPECT_EQ(changes_, (std::vector<std::string>{"working", "failed"}));
}

// Every tool the long-tool table names is in the catalogue.
TEST(LongTools, NameToolsOfTheCatalogue) {
    std::set<std::string> names;
    for (const auto& tool : build_catalogue({true, true})) names.insert(tool.name);
    for (const auto& row : catalogue_long_tools()) EXPECT_TRUE(names.contains(row.tool)) << row.tool;
}
