// The work ledger through the real binary: a ledger file in the fleet home,
// project directories outside /tmp, and a real git repository.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "unit/ledger/ledger_fixture.hpp"

namespace {

using e2e::json;
using namespace ledger_test;

// prepare() builds a ledger in the fleet home with node id 'studio', a git repository holding one
// empty commit, and three sessions. Only the repository session should survive project_list. The
// static members carry this state to the tests.
class LedgerE2e : public e2e::SharedServer<LedgerE2e> {
public:  // read by the shared base
    static void prepare(e2e::Server& server) {
        // Allocated here and freed in finish(), so the scratch tree lives exactly as long as the
        // shared server.
        scratch_ = new ScratchDir();
        ledger_ = server.fleet_home() / "ledger.db";  // WENDLE_HOME/ledger.db
        fs::create_directories(ledger_.parent_path());
        auto created = ledger::create_companion_ledger(ledger_.string());
        ASSERT_TRUE(created) << created.error();
        // The node id 'studio' is what held_by, routed_to and shipped_by report below.
        exec(ledger_, "INSERT INTO federation_identity VALUES ('node_id', 'studio')");

        repo_ = scratch_->dir("src/garden-shop");
        const std::string git = "git -C '" + repo_.string() + "' -c user.name=t -c user.email=t@e ";
        // std::system returns 0 only when git init and the seed commit both succeed. An empty
        // commit is enough to give work_report a history.
        ASSERT_EQ(std::system((git + "init -q && " + git + "commit -q --allow-empty -m 'seed'").c_str()), 0);
        key_ = dash_key(repo_);
        // 's2' has a /tmp-style key and 's3' points at a numbered build path under scratch.
        // project_list is expected to leave both out.
        exec(ledger_, "INSERT INTO sessions VALUES ('s1', " + sql_text(key_) + ", 'Garden', 10), "
                      "('s2', '-tmp-scratch-pad', 'temp', 11), ('s3', " + sql_text(dash_key(scratch_->path() / "build/123")) +
                      ", 'numbered', 12)");
    }
    static void finish() {
        delete scratch_;
        scratch_ = nullptr;
    }

protected:
    // Forwards to the static server_, so the static helpers can make tool calls.
    static e2e::CallResult call(const std::string& tool, json args) { return server_->call(tool, std::move(args)); }
    // Returns the first ref of the form FP- plus eight uppercase hex digits, or "" when the text
    // holds none.
    static std::string ref_in(const std::string& text) {
        std::smatch match;
        return std::regex_search(text, match, std::regex("FP-[0-9A-F]{8}")) ? match.str() : "";
    }

    static inline ScratchDir* scratch_ = nullptr;
    static inline fs::path ledger_, repo_;
    static inline std::string key_;
};

// The six ledger tools must come first, in this order. project_list takes no arguments, and
// work_file requires project_key, kind and text.
TEST_F(LedgerE2e, CatalogueStartsWithTheLedgerTools) {
    const json tools = server_->rpc("tools/list")["result"]["tools"];
    ASSERT_GE(tools.size(), 6u);
    const char* names[] = {"project_list", "work_list", "work_file", "work_claim", "work_done", "work_report"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(tools[i]["name"], names[i]);
    EXPECT_EQ(tools[0]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(tools[2]["inputSchema"]["required"], json::array({"project_key", "kind", "text"}));
}

// Only the repository session appears, with its key, name and path, marked resolved.
TEST_F(LedgerE2e, ProjectListShowsResolvedProjectsOnly) {
    auto out = call("project_list", json::object());
    ASSERT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text, json::array({{{"key", key_}, {"name", "Garden"}, {"path", repo_.string()}, {"resolved", true}}})
                            .dump());
}

TEST_F(LedgerE2e, FileListClaimCompleteAndReport) {
    // The project is found by its directory name here, by key_ next, and by session name after
    // that. work_list matches "GARDEN-SHOP" regardless of case.
    auto first = call("work_file", {{"project_key", "garden-shop"}, {"kind", "goal"}, {"text", "Fix the checkout tests"},
                                    {"criteria", "suite green"}});
    ASSERT_FALSE(first.is_error) << first.text;
    const std::string goal_ref = ref_in(first.text);
    EXPECT_EQ(first.text, "filed goal " + goal_ref);

    auto todo = call("work_file", {{"project_key", key_}, {"kind", "todo"}, {"text", "checkout tests: fix"}});
    ASSERT_FALSE(todo.is_error) << todo.text;
    const std::string todo_ref = ref_in(todo.text);
    EXPECT_EQ(todo.text, "filed todo " + todo_ref + "\nsimilar open: " + goal_ref + " Fix the checkout tests");

    auto launched = call("work_file", {{"project_key", "Garden"}, {"kind", "goal"}, {"text", "Dispatch me"},
                                       {"launch", true}, {"runner", "velmora"}});
    ASSERT_FALSE(launched.is_error) << launched.text;
    const std::string launched_ref = ref_in(launched.text);
    EXPECT_EQ(launched.text, "filed goal " + launched_ref +
                                 "; agent dispatch queued on this node (runner=velmora) — wendled claims it and opens "
                                 "a Claude session in the repo within ~5s (in the app's terminal, or a wezterm pane "
                                 "if the app is closed)");

    auto listed = call("work_list", {{"project_key", "GARDEN-SHOP"}});
    ASSERT_FALSE(listed.is_error) << listed.text;
    EXPECT_EQ(json::parse(listed.text),
              json({{"goals",
                     {{{"criteria", "suite green"}, {"ref", goal_ref}, {"status", "open"}, {"text", "Fix the checkout tests"}},
                      {{"criteria", ""}, {"ref", launched_ref}, {"routed_to", "studio"}, {"status", "open"},
                       {"text", "Dispatch me"}}}},
                    {"todos", {{{"ref", todo_ref}, {"text", "checkout tests: fix"}}}}}));

    auto claimed = json::parse(call("work_claim", {{"ref", goal_ref}}).text);
    EXPECT_EQ(claimed["claimed"], true);
    EXPECT_EQ(claimed["held_by"], "studio");
    EXPECT_EQ(claimed["text"], "Fix the checkout tests");

    // The claim is recorded as session "studio/mcp". commits:true with no commit since the claim
    // still reports no commits_error.
    auto report = json::parse(call("work_report", {{"ref", goal_ref}, {"commits", true}}).text);
    EXPECT_EQ(report["held_by"], "studio");
    EXPECT_EQ(report["claimed_session"], "studio/mcp");
    EXPECT_FALSE(report.contains("commits_error")) << report.dump();

    // A commit made after the claim shows up in the report.
    const std::string git = "git -C '" + repo_.string() + "' -c user.name=t -c user.email=t@e ";
    // Both dates are set far in the future, so this commit is certain to sort after the claim
    // time.
    const std::string future = "GIT_COMMITTER_DATE=2099-01-01T00:00:00Z GIT_AUTHOR_DATE=2099-01-01T00:00:00Z ";
    ASSERT_EQ(std::system((future + git + "commit -q --allow-empty -m 'checkout fixed'").c_str()), 0);
    report = json::parse(call("work_report", {{"ref", goal_ref}, {"commits", true}}).text);
    ASSERT_TRUE(report.contains("commits")) << report.dump();
    EXPECT_TRUE(report["commits"][0].get<std::string>().ends_with(" checkout fixed"));

    // work_done's note serves as the evidence too, and the goal's status becomes met.
    auto done = call("work_done", {{"ref", goal_ref}, {"note", "suite green in CI run 42"}});
    ASSERT_FALSE(done.is_error) << done.text;
    EXPECT_EQ(json::parse(done.text)["status"], "met");
    report = json::parse(call("work_report", {{"ref", goal_ref}}).text);
    EXPECT_EQ(report["closed"], true);
    EXPECT_EQ(report["note"], "suite green in CI run 42");
    EXPECT_EQ(report["evidence"], "suite green in CI run 42");
    EXPECT_EQ(report["shipped_by"], "studio");

    EXPECT_EQ(call("work_claim", {{"ref", goal_ref}}).text, goal_ref + " is already claimed by studio");
    EXPECT_EQ(json::parse(call("work_done", {{"ref", todo_ref}}).text)["kind"], "todo");
    EXPECT_EQ(json::parse(call("work_list", {{"project_key", key_}}).text)["todos"], json::array());
}

TEST_F(LedgerE2e, Refusals) {
    // A goal held by node 'peer' whose id starts ABCDEF01. The ref takes the first eight hex
    // digits of the id, which gives FP-ABCDEF01.
    exec(ledger_, "INSERT INTO project_goals (id, project_key, text, done, status, sort, created_at, claimed_by_node) "
                  "VALUES ('ABCDEF01-0000-4000-8000-000000000001', '-k', 'held', 0, 'in_progress', 0, 1, 'peer')");
    const std::string required = "project_key, text, and kind (goal|todo) are required";
    struct Case {
        std::string tool;
        json args;
        std::string text;
    };
    // kind is case-sensitive ("Goal" is refused). launch needs kind goal, a known runner, and a
    // project with a resolvable path. A ref that is not a string counts as missing, and each tool
    // words its "no match" message differently.
    const Case cases[] = {
        {"work_file", json::object(), required},
        {"work_file", {{"project_key", key_}, {"kind", "Goal"}, {"text", "x"}}, required},
        {"work_file", {{"project_key", "nowhere"}, {"kind", "goal"}, {"text", "x"}},
         "no project matches 'nowhere' — see project_list"},
        {"work_file", {{"project_key", key_}, {"kind", "todo"}, {"text", "x"}, {"launch", true}},
         "launch requires kind=goal — todos carry no dispatch routing; file the work as a goal (criteria recommended)"},
        {"work_file", {{"project_key", key_}, {"kind", "goal"}, {"text", "x"}, {"launch", true}, {"runner", "tmux"}},
         "runner 'tmux' is not a known terminal — expected auto, wezterm, or velmora"},
        {"work_file", {{"project_key", "-k"}, {"kind", "goal"}, {"text", "x"}, {"launch", true}},
         "cannot dispatch: no project named '-k' with a resolvable path — see project_list"},
        {"work_list", {{"project_key", nullptr}}, "project_key is required"},
        {"work_claim", json::object(), "ref is required"},
        {"work_claim", {{"ref", "FP-ABCDEF01"}}, "FP-ABCDEF01 is already claimed by peer"},
        {"work_claim", {{"ref", "FP-00000000"}}, "no open goal matches 'FP-00000000'"},
        {"work_done", {{"ref", 1}}, "ref is required"},
        {"work_done", {{"ref", "FP-00000000"}}, "no open goal/todo matches 'FP-00000000'"},
        {"work_report", {{"ref", "FP-00000000"}}, "no goal or todo matches 'FP-00000000'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args.dump());
        auto out = call(c.tool, c.args);
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, c.text);
    }
    // None of the refused work_file calls left a row behind.
    EXPECT_EQ(scalar(ledger_, "SELECT count(*) FROM project_goals WHERE text='x'"), "0");
}

// Ledger statements wait on the blocking pool, not on the network threads:
// with more work_claim calls waiting out a locked ledger than there are
// network threads, another client's ping is answered before any of them.
TEST_F(LedgerE2e, PingIsAnsweredWhileClaimsWaitOnALockedLedger) {
    // The goal id starts 10C4ED00, so its ref is FP-10C4ED00.
    exec(ledger_, "INSERT INTO project_goals (id, project_key, text, done, status, sort, created_at) "
                  "VALUES ('10C4ED00-0000-4000-8000-000000000001', '-lock', 'wait for the lock', 0, 'open', 0, 1)");
    const std::string ref = "FP-10C4ED00";

    auto holder = sqlite::Connection::open(ledger_.string(), sqlite::read_write);
    ASSERT_TRUE(holder) << holder.error();
    // The exclusive transaction makes every claim's write wait on the lock until it is rolled back
    // below.
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE")) << "the test could not take the write lock";

    // More than the network threads (one per core), few enough to stay quick.
    // Every claim is sent before the ping, and each then waits seconds on the
    // lock; the order the answers come in is recorded.
    const int claims = std::min(2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 2, 24);
    const std::string claim = e2e::call_request("work_claim", {{"ref", ref}});
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    std::vector<e2e::HttpReply> replies(claims);
    {
        std::vector<std::jthread> readers;
        for (int i = 0; i < claims; ++i) {
            // The request is sent and its socket returned before any reply is read, so every claim
            // is in flight before the ping goes out.
            const int fd = e2e::send_request(server_->port(), claim);
            ASSERT_GE(fd, 0);
            readers.emplace_back([&, i, fd] {
                replies[i] = e2e::read_reply(fd);
                record("claim");
            });
        }
        // The ping is sent on a separate connection through rpc.
        json pong;
        EXPECT_NO_THROW(pong = server_->rpc("ping", json::object()));
        EXPECT_EQ(pong["result"], json::object());
        record("ping");
    }
    (void)holder->exec("ROLLBACK");
    ASSERT_EQ(order.size(), static_cast<std::size_t>(claims) + 1);
    EXPECT_EQ(order.front(), "ping") << "ping waited for a claim";
    for (const auto& reply : replies) {
        ASSERT_EQ(reply.status, 200);
        const json result = reply.json_body()["result"];
        EXPECT_TRUE(result["isError"].get<bool>());
        // The lock surfaces as a tool failure inside a 200 reply, not as an HTTP or RPC error.
        EXPECT_EQ(result["content"][0]["text"], "database is locked");
    }
}

// This test builds its own server, pointing the ledger path into a directory that does not exist.
// Each tool reports the same open failure, whatever its arguments.
TEST(LedgerE2eStore, EveryToolReportsAnUnopenableLedger) {
    e2e::TempDir dir;
    e2e::Server::Options options;
    options.env["WENDLE_LEDGER"] = (dir.path() / "missing/ledger.db").string();
    e2e::Server server(options);
    const std::pair<std::string, json> calls[] = {
        {"project_list", json::object()},
        {"work_list", {{"project_key", "-k"}}},
        {"work_file", {{"project_key", "-k"}, {"kind", "todo"}, {"text", "x"}}},
        {"work_claim", {{"ref", "FP-1"}}},
        {"work_done", {{"ref", "FP-1"}}},
        {"work_report", {{"ref", "FP-1"}}},
    };
    for (const auto& [tool, args] : calls) {
        SCOPED_TRACE(tool);
        auto out = server.call(tool, args);
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, "unable to open database file");
    }
}

}  // namespace
