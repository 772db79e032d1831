// Tasks kept on disk, through the real binary: a task outlives its server, a
// working one whose server died reads failed and leaves no child, a second
// server on the same fleet home answers for the first one's tasks, a task
// belongs to its token, and the caps count working tasks per token.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "access/tokens.hpp"
#include "e2e/fixture.hpp"
#include "sqlite/sqlite.hpp"
#include "unit/fleet/support.hpp"

using e2e::json;
namespace fs = std::filesystem;

namespace {

using Headers = std::map<std::string, std::string>;

constexpr const char* stopped = "the server stopped while the call ran";
const json storyboard = {{"storyboard", {{"title", "Teaser"}, {"shots", json::array()}}}};

// A modern client that declares the tasks extension, with its own token.
struct Client {
    const e2e::Server& server;
    std::string token = e2e::token;

    e2e::HttpReply send(const std::string& method, json params) const {
        params["_meta"] = {{"io.modelcontextprotocol/clientCapabilities",
                            {{"extensions", {{"io.modelcontextprotocol/tasks", json::object()}}}}},
                           {"io.modelcontextprotocol/protocolVersion", "2026-07-28"}};
        Headers headers{{"Authorization", "Bearer " + token},
                        {"Content-Type", "application/json"},
                        {"MCP-Protocol-Version", "2026-07-28"},
                        {"Mcp-Method", method},
                        {"Mcp-Name", params.value("taskId", params.value("name", ""))}};
        const json message = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", method}, {"params", std::move(params)}};
        return server.request("POST", "/mcp", message.dump(), headers, false);
    }
    // A call of the long render tool.
    json render() const { return send("tools/call", {{"name", "lumafin_render"}, {"arguments", storyboard}}).json_body(); }
    std::string task() const {
        const json reply = render();
        EXPECT_EQ(reply["result"]["resultType"], "task") << reply.dump();
        return reply["result"].value("taskId", "");
    }
    json get(const std::string& id) const { return send("tasks/get", {{"taskId", id}}).json_body(); }
    json cancel(const std::string& id) const { return send("tasks/cancel", {{"taskId", id}}).json_body(); }
    // Polls until the task has left "working" (for a generous while at most).
    json settled(const std::string& id) const {
        json task;
        for (int i = 0; i < 600; ++i) {
            task = get(id)["result"];
            if (task["status"] != "working") break;
            usleep(100000);
        }
        return task;
    }
};

// The process group the store recorded for the task's child.
pid_t recorded_group(const fs::path& store, const std::string& id) {
    auto db = sqlite::Connection::open(store.string(), sqlite::read_only);
    auto statement = db->prepare("SELECT group_pid FROM tasks WHERE id = ?1");
    (void)statement->bind_text(1, id);
    return *statement->step() ? static_cast<pid_t>(statement->column_int64(0)) : 0;
}

std::int64_t stored_tasks(const fs::path& store) {
    auto db = sqlite::Connection::open(store.string(), sqlite::read_only);
    auto statement = db->prepare("SELECT count(*) FROM tasks");
    return *statement->step() ? statement->column_int64(0) : -1;
}

// Servers that share one fleet home, and so one task store, as a restart or
// a second instance on the same host does.
class SharedHome : public testing::Test {
protected:
    fs::path fleet() const { return dir_.path() / "fleet"; }
    fs::path store() const { return fleet() / "var" / "tasks.db"; }
    std::unique_ptr<e2e::Server> start(double render_seconds, e2e::Server::Options options = {}) {
        options.env["WENDLE_HOME"] = fleet().string();
        auto server = std::make_unique<e2e::Server>(std::move(options));
        server->stub("wendle", {.out = "{\"path\":\"/v/teaser.mp4\"}\n", .delay_seconds = render_seconds});
        return server;
    }

    e2e::TempDir dir_;
};

}  // namespace

// A completed task answers the same bytes after its server died; a working
// one reads failed, in the words of a stop, and its child is ended.
TEST_F(SharedHome, ARestartKeepsFinishedTasksAndFailsWorkingOnes) {
    auto first = start(3.5);
    const Client before{*first};
    const std::string done = before.task();
    ASSERT_EQ(before.settled(done)["status"], "completed");
    const std::string done_bytes = before.send("tasks/get", {{"taskId", done}}).body;

    first->stub("wendle", {.out = "late\n", .delay_seconds = 600});
    const std::string running = before.task();
    const pid_t child = recorded_group(store(), running);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(testing_support::running(child));
    first.reset();  // killed, as by a crash
    EXPECT_TRUE(testing_support::running(child));

    auto second = start(0);
    const Client after{*second};
    EXPECT_EQ(after.send("tasks/get", {{"taskId", done}}).body, done_bytes);
    const json failed = after.get(running)["result"];
    EXPECT_EQ(failed["status"], "failed") << failed.dump();
    EXPECT_EQ(failed["statusMessage"], stopped);
    EXPECT_EQ(failed["error"], json({{"code", -32603}, {"message", stopped}}));
    EXPECT_TRUE(testing_support::ended(child));
}

// A second server on the same fleet home reads and cancels the first one's
// task, and never fails it while its owner runs.
TEST_F(SharedHome, TwoServersShareOneStore) {
    auto first = start(600);
    auto second = start(600);
    const std::string id = Client{*first}.task();
    const pid_t child = recorded_group(store(), id);
    const Client other{*second};
    EXPECT_EQ(other.get(id)["result"]["status"], "working");
    EXPECT_TRUE(testing_support::running(child));

    EXPECT_EQ(other.cancel(id)["result"]["resultType"], "complete");
    EXPECT_EQ(other.get(id)["result"]["status"], "cancelled");
    EXPECT_EQ(Client{*first}.get(id)["result"]["status"], "cancelled");
    EXPECT_TRUE(testing_support::ended(child));
}

// A task belongs to the token that created it; the cap counts each token's
// working tasks, so a token at its cap is refused at once, by the cap's
// name, while another token's calls still become tasks, and a cancelled
// task frees its place at once.
TEST_F(SharedHome, TasksBelongToTheirTokenAndTheCapIsEachTokens) {
    const char* alpha = "alpha-token-0123456789abcdef0123";
    const char* beta = "beta-token-0123456789abcdef01234";
    const fs::path file = dir_.path() / "tokens.json";
    json entries = json::array();
    for (const char* token : {alpha, beta}) {
        entries.push_back({{"label", std::string(token).substr(0, std::string(token).find('-'))},
                           {"sha256", tokens::sha256_hex(token)}});
    }
    std::ofstream(file) << json{{"tokens", entries}}.dump();
    ::chmod(file.c_str(), 0600);
    auto server = start(600, {.env = {{"VELMORA_MCP_TOKENS", file.string()}, {"VELMORA_TASKS_PER_TOKEN", "1"}}});
    const Client a{*server, alpha}, b{*server, beta};

    const std::string id = a.task();
    const json refused = a.render();
    EXPECT_EQ(refused["error"]["code"], -32603) << refused.dump();
    const std::string message = refused["error"].value("message", "");
    EXPECT_TRUE(message.contains("already holds 1 tasks")) << message;
    EXPECT_TRUE(message.contains("VELMORA_TASKS_PER_TOKEN")) << message;
    EXPECT_EQ(server->calls("wendle").size(), 1u);  // refused before anything ran

    for (const json& reply : {b.get(id), b.cancel(id), b.send("tasks/update", {{"taskId", id}}).json_body()}) {
        EXPECT_EQ(reply["error"]["code"], -32602) << reply.dump();
    }
    EXPECT_EQ(a.get(id)["result"]["status"], "working");
    const std::string other = b.task();
    EXPECT_FALSE(other.empty());

    a.cancel(id);
    EXPECT_FALSE(a.task().empty());
}

// Finished tasks never count: after 64 tasks have finished, a token's calls
// still become tasks, up to its cap of working ones.
TEST_F(SharedHome, FinishedTasksBlockNothing) {
    auto server = start(3.2, {.env = {{"VELMORA_TASKS_PER_TOKEN", "16"}, {"VELMORA_TASKS_MAX", "16"}}});
    const Client client{*server};
    for (int round = 0; round < 4; ++round) {
        std::vector<std::future<std::string>> calls;
        for (int n = 0; n < 16; ++n) calls.push_back(std::async(std::launch::async, [&] { return client.task(); }));
        for (auto& call : calls) EXPECT_EQ(client.settled(call.get())["status"], "completed");
    }
    EXPECT_EQ(stored_tasks(store()), 64);
    server->stub("wendle", {.out = "late\n", .delay_seconds = 600});
    EXPECT_FALSE(client.task().empty());
}

// A store that cannot be opened keeps nothing: a long call answers
// directly, and the server says why on its standard error.
TEST_F(SharedHome, AnUnwritableStoreAnswersDirectly) {
    const fs::path blocked = dir_.path() / "blocked";  // a file where the store's folder would be
    std::ofstream(blocked) << "a file";
    auto server = start(3.5, {.env = {{"VELMORA_TASKS_DB", (blocked / "var" / "tasks.db").string()}}});
    const json reply = Client{*server}.render();
    EXPECT_EQ(reply["result"]["resultType"], "complete") << reply.dump();
    EXPECT_TRUE(server->stderr_text().contains("cannot be opened")) << server->stderr_text();
}

// A store another process holds locked cannot take the task: the call
// answers directly once it ends, and standard error says why.
TEST_F(SharedHome, ALockedStoreAnswersDirectly) {
    auto server = start(9);
    {
        auto holder = sqlite::Connection::open(store().string(), sqlite::read_write);
        ASSERT_TRUE(holder);
        ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));
        const json reply = Client{*server}.render();
        EXPECT_EQ(reply["result"]["resultType"], "complete") << reply.dump();
        EXPECT_TRUE(server->stderr_text().contains("cannot be written: database is locked")) << server->stderr_text();
    }
}
