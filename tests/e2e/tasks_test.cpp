// Long tool calls as tasks in the modern era, through the real binary. The
// trade program waits on a FIFO until the test hands it its answer, so the
// operator's approval arrives when the test says, never by timing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "unit/fleet/support.hpp"

using e2e::json;
namespace fs = std::filesystem;

namespace {

using Headers = std::map<std::string, std::string>;

constexpr const char* tasks_extension = "io.modelcontextprotocol/tasks";

// A modern request as a client sends it, declaring the tasks extension or not.
struct Request {
    json message;
    Headers headers;
};

Request modern(const std::string& method, json params, bool declares_tasks = true) {
    json capabilities = json::object();
    if (declares_tasks) capabilities["extensions"] = {{tasks_extension, json::object()}};
    params["_meta"] = {{"io.modelcontextprotocol/clientCapabilities", capabilities},
                       {"io.modelcontextprotocol/protocolVersion", "2026-07-28"}};
    Headers headers{{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", method}};
    for (const char* key : {"name", "taskId"}) {
        if (params.contains(key) && params[key].is_string()) headers["Mcp-Name"] = params[key].get<std::string>();
    }
    return {{{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", std::move(params)}}, std::move(headers)};
}

Request task_request(const std::string& method, const std::string& task_id, bool declares_tasks = true) {
    return modern(method, {{"taskId", task_id}}, declares_tasks);
}

// The trade program: it marks its start with its pid, reads one line from
// the gate and answers with it; a line "fail: TEXT" makes it fail with TEXT.
class TradeGate {
public:
    explicit TradeGate(const fs::path& dir) : path_(dir / "wendle-trade"), gate_(dir / "gate"), pids_(dir / "pids") {
        if (::mkfifo(gate_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        fs::create_directories(pids_);
        testing_support::write_script(path_, ": > '" + pids_.string() + "/'$$\n" +
                                                 "read line < '" + gate_.string() + "'\n" +
                                                 "case \"$line\" in\n"
                                                 "  fail:*) echo \"${line#fail: }\" >&2; exit 1 ;;\n"
                                                 "  *) echo \"$line\" ;;\n"
                                                 "esac");
        writer_ = ::open(gate_.c_str(), O_RDWR);  // held open: a late reader still finds its line
    }
    ~TradeGate() { ::close(writer_); }
    TradeGate(const TradeGate&) = delete;
    TradeGate& operator=(const TradeGate&) = delete;

    const fs::path& path() const { return path_; }

    // The pids of the runs started so far; waits (a generous while) for `count`.
    std::vector<pid_t> started(std::size_t count) const {
        std::vector<pid_t> pids;
        for (int i = 0; i < 6000; ++i) {
            pids.clear();
            for (const auto& entry : fs::directory_iterator(pids_)) pids.push_back(std::stoi(entry.path().filename()));
            if (pids.size() >= count) break;
            usleep(10000);
        }
        return pids;
    }

    void answer(const std::string& line, int runs = 1) {
        for (int i = 0; i < runs; ++i) {
            const std::string text = line + "\n";
            EXPECT_EQ(::write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
    }

private:
    fs::path path_, gate_, pids_;
    int writer_ = -1;
};

e2e::Server::Options trader(const TradeGate& gate) {
    return {{{"WENDLE_TRADE_MCP_ROLE", "trader"}, {"WENDLE_TRADE_BIN", gate.path().string()}}};
}

const json order = {{"symbol", "SPY"}, {"structure", "long_call"}, {"qty", 1}};

json send(const e2e::Server& server, const Request& request, int status = 200) {
    const e2e::HttpReply reply = server.post(request.message.dump(), request.headers);
    EXPECT_EQ(reply.status, status) << reply.body;
    return reply.json_body();
}

json ask(const e2e::Server& server, bool declares_tasks) {
    return send(server, modern("tools/call", {{"name", "trade_ask"}, {"arguments", order}}, declares_tasks));
}

// Polls until the task has left "working" (for a generous while at most).
json settled(const e2e::Server& server, const std::string& task_id) {
    json task;
    for (int i = 0; i < 600; ++i) {
        task = send(server, task_request("tasks/get", task_id))["result"];
        if (task["status"] != "working") break;
        usleep(100000);
    }
    return task;
}

class Tasks : public e2e::SharedServer<Tasks> {
public:  // read by the shared base
    static e2e::Server::Options options() {
        dir_ = new e2e::TempDir();
        gate_ = new TradeGate(dir_->path());
        return trader(*gate_);
    }
    static void finish() {
        delete gate_;
        delete dir_;
        gate_ = nullptr;
        dir_ = nullptr;
    }

protected:
    static TradeGate& gate() { return *gate_; }

    // The call as a client without the extension gets it, answered `line`.
    static json synchronous(const std::string& line) {
        const auto before = gate().started(0).size();
        auto call = std::async(std::launch::async, [] { return ask(server(), false); });
        gate().started(before + 1);
        gate().answer(line);
        return call.get();
    }

    // A declaring client's call that became a task, with its run's pid.
    static std::pair<json, pid_t> created() {
        const auto before = gate().started(0);
        json reply = ask(server(), true);
        for (pid_t pid : gate().started(before.size() + 1)) {
            if (std::ranges::find(before, pid) == before.end()) return {reply, pid};
        }
        ADD_FAILURE() << "the call started no trade program";
        return {reply, -1};
    }

private:
    static inline e2e::TempDir* dir_ = nullptr;
    static inline TradeGate* gate_ = nullptr;
};

}  // namespace

// A long call from a declaring client becomes a task that resolves at once,
// answers polls (and ping) while the operator takes their time, and ends with
// exactly the result the synchronous call gets: an approval, or the trade
// program's refusal as a tool failure.
TEST_F(Tasks, LongCallBecomesATaskThatPollsToTheSynchronousResult) {
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::regex iso_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (const std::string line : {"approved by the operator", "fail: denied on the phone"}) {
        SCOPED_TRACE(line);
        const json expected = synchronous(line)["result"];
        ASSERT_EQ(expected["resultType"], "complete") << expected.dump();

        const auto [reply, pid] = created();
        const json& task = reply["result"];
        ASSERT_EQ(task["resultType"], "task") << reply.dump();
        const std::string id = task["taskId"];
        EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
        EXPECT_EQ(task["status"], "working");
        EXPECT_TRUE(std::regex_match(task["createdAt"].get<std::string>(), iso_time)) << task.dump();
        EXPECT_GE(task["ttlMs"].get<std::int64_t>(), 3600000);
        EXPECT_EQ(task["pollIntervalMs"], 2000);
        EXPECT_EQ(task["_meta"], expected["_meta"]);

        // While the operator has not answered, polls and ping answer at once.
        const json polled = send(server(), task_request("tasks/get", id))["result"];
        EXPECT_EQ(polled["status"], "working");
        EXPECT_EQ(polled["resultType"], "complete");
        EXPECT_EQ(server().rpc("ping")["result"], json::object());
        EXPECT_TRUE(testing_support::running(pid));

        gate().answer(line);
        const json done = settled(server(), id);
        EXPECT_EQ(done["status"], "completed") << done.dump();
        EXPECT_EQ(done["result"], expected);
        EXPECT_EQ(done["taskId"], id);
        EXPECT_FALSE(done.contains("error"));
    }
}

// Cancelling ends the task's trade program and reports the task cancelled;
// an update before that is acknowledged and changes nothing.
TEST_F(Tasks, CancelEndsTheChildAndReportsCancelled) {
    const auto [reply, pid] = created();
    const std::string id = reply["result"]["taskId"];
    const json update = send(server(), modern("tasks/update", {{"taskId", id}, {"inputResponses", {{"x", {}}}}}));
    EXPECT_EQ(update["result"]["resultType"], "complete") << update.dump();
    EXPECT_EQ(send(server(), task_request("tasks/get", id))["result"]["status"], "working");

    const json cancelled = send(server(), task_request("tasks/cancel", id));
    EXPECT_EQ(cancelled["result"]["resultType"], "complete") << cancelled.dump();
    const json task = settled(server(), id);
    EXPECT_EQ(task["status"], "cancelled") << task.dump();
    EXPECT_FALSE(task.contains("result"));
    EXPECT_TRUE(testing_support::ended(pid));
    // Cancelling again is acknowledged and leaves it cancelled.
    send(server(), task_request("tasks/cancel", id));
    EXPECT_EQ(send(server(), task_request("tasks/get", id))["result"]["status"], "cancelled");
}

// The task methods refuse what the extension says they refuse.
TEST_F(Tasks, TaskMethodsRefuseUnknownIdsAndUndeclaredClients) {
    struct Case {
        std::string rule;
        Request request;
        int status;
        int code;
    };
    const std::string unknown = "0b7e1f52-4d0c-4a6e-9a55-1c3f5e2d7a90";
    Request mismatched = task_request("tasks/get", unknown);
    mismatched.headers["Mcp-Name"] = "another-task";
    const std::vector<Case> cases = {
        {"get of an unknown id", task_request("tasks/get", unknown), 200, -32602},
        {"cancel of an unknown id", task_request("tasks/cancel", unknown), 200, -32602},
        {"update of an unknown id", task_request("tasks/update", unknown), 200, -32602},
        {"get without an id", modern("tasks/get", json::object()), 200, -32602},
        {"get from a client without the extension", task_request("tasks/get", unknown, false), 400, -32021},
        {"cancel from a client without the extension", task_request("tasks/cancel", unknown, false), 400, -32021},
        {"Mcp-Name other than the id", mismatched, 400, -32020},
        {"no task list", modern("tasks/list", json::object()), 404, -32601},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const json reply = send(server(), c.request, c.status);
        EXPECT_EQ(reply["error"]["code"], c.code) << reply.dump();
        EXPECT_FALSE(reply.contains("result"));
        if (c.code == -32021) {
            EXPECT_EQ(reply["error"]["data"],
                      json({{"requiredCapabilities", {{"extensions", {{tasks_extension, json::object()}}}}}}));
        }
    }
}

// Discover offers the extension; legacy clients, modern clients without it
// and short tools answer directly, as before.
TEST_F(Tasks, ClientsWithoutTheExtensionAndShortToolsSeeNoChange) {
    const json discover = send(server(), modern("server/discover", json::object()))["result"];
    EXPECT_EQ(discover["capabilities"]["extensions"], json({{tasks_extension, json::object()}}));
    EXPECT_FALSE(server().rpc("initialize", {{"protocolVersion", "2025-06-18"}})["result"]["capabilities"].contains(
        "extensions"));

    const json modern_reply = synchronous("approved")["result"];
    EXPECT_EQ(modern_reply["resultType"], "complete");
    EXPECT_EQ(modern_reply["content"][0]["text"], "approved\n");

    const auto before = gate().started(0).size();
    auto legacy = std::async(std::launch::async, [] { return server().call("trade_ask", order); });
    gate().started(before + 1);
    gate().answer("approved");
    const e2e::CallResult legacy_result = legacy.get();
    EXPECT_EQ(legacy_result.text, "approved\n");
    EXPECT_FALSE(legacy_result.result.contains("resultType"));

    // A short tool answers a declaring client directly.
    server().stub("wendle", {.out = "[]\n"});
    const json short_reply = send(server(), modern("tools/call", {{"name", "sessions"}, {"arguments", json::object()}}));
    EXPECT_EQ(short_reply["result"]["resultType"], "complete") << short_reply.dump();
    EXPECT_EQ(short_reply["result"]["content"][0]["text"], "[]");
}

// The table holds at most 64 tasks: the next long call is refused with a
// clear error and starts nothing, while the held tasks keep answering.
TEST(TasksCap, RefusesTheCallBeyondTheCap) {
    constexpr std::size_t cap = 64;
    e2e::TempDir dir;
    TradeGate gate(dir.path());
    e2e::Server server(trader(gate));
    std::vector<std::future<json>> calls;
    for (std::size_t i = 0; i < cap; ++i) {
        calls.push_back(std::async(std::launch::async, [&server] { return ask(server, true); }));
    }
    std::vector<std::string> ids;
    for (auto& call : calls) ids.push_back(call.get()["result"].value("taskId", ""));
    EXPECT_EQ(std::ranges::count(ids, ""), 0);

    const json refused = ask(server, true);
    EXPECT_EQ(refused["error"]["code"], -32603) << refused.dump();
    EXPECT_TRUE(refused["error"]["message"].get<std::string>().contains("already holds 64 tasks")) << refused.dump();
    EXPECT_EQ(gate.started(cap).size(), cap);
    EXPECT_EQ(send(server, task_request("tasks/get", ids.front()))["result"]["status"], "working");

    gate.answer("approved", cap);
    EXPECT_EQ(settled(server, ids.back())["status"], "completed");
}
