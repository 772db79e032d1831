// Claims racing on one ledger: two server processes and a direct SQL writer
// (standing for the companion daemon or the other machine's federated claim)
// claim the same 100 goals at once. Both servers read their node id from the
// shared ledger, so they are one node; the SQL writer is another.
#include <atomic>
#include <barrier>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/fixture.hpp"
#include "ledger/filing.hpp"
#include "ledger/refs.hpp"
#include "ledger/store.hpp"
#include "unit/ledger/ledger_fixture.hpp"

namespace {

using e2e::json;
using namespace ledger_test;

constexpr int goal_count = 100;
constexpr const char* server_node = "studio";
constexpr const char* writer_node = "peer-daemon";

// What each contender was told about each goal.
struct Answers {
    std::mutex mutex;
    std::map<std::string, int> wins;                            // goal id → claims reported won
    std::map<std::string, std::vector<std::string>> refusals;  // goal id → holders named

    void won(const std::string& id) {
        std::lock_guard lock(mutex);
        ++wins[id];
    }
    void refused(const std::string& id, std::string holder) {
        std::lock_guard lock(mutex);
        refusals[id].push_back(std::move(holder));
    }
};

// Every contender takes the goals in the same order and waits for the others
// before each one, so that all of them go for the same goal at once.
using Start = std::barrier<>;

// How long the latest claim through a server took, in microseconds.
std::atomic<long> call_micros{1000};

// Claims every goal through the server; a locked ledger is tried again.
void claim_through(const e2e::Server& server, const std::vector<std::string>& ids, Start& start, Answers& answers) {
    const std::regex refusal("(FP-[0-9A-F]{8}) is already claimed by (.*)");
    for (const auto& id : ids) {
        start.arrive_and_wait();
        for (int attempt = 0; attempt < 20; ++attempt) {
            const auto began = std::chrono::steady_clock::now();
            e2e::CallResult out;
            try {
                out = server.call("work_claim", {{"ref", id}});
            } catch (const std::exception& e) {  // keep racing: the others wait at the barrier
                ADD_FAILURE() << id << ": " << e.what();
                break;
            }
            call_micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began)
                              .count();
            std::smatch match;
            if (!out.is_error) {
                const json reply = json::parse(out.text);
                EXPECT_EQ(reply["goal_id"], id);
                EXPECT_EQ(reply["held_by"], server_node);
                EXPECT_EQ(reply["node"], server_node);
                answers.won(id);
            } else if (std::regex_match(out.text, match, refusal)) {
                EXPECT_EQ(match[1], ledger::work_ref(id));
                answers.refused(id, match[2]);
            } else if (out.text.find("database is locked") != std::string::npos) {
                continue;
            } else {
                ADD_FAILURE() << id << ": " << out.text;
            }
            break;
        }
    }
}

// The goal's claimant, read on the writer's connection (which waits out locks).
std::string holder(sqlite::Connection& db, const std::string& id) {
    auto read = db.prepare(ledger::sql::goal_claim_state);
    if (!read || !read->bind_text(1, id) || !read->step()) return "(unreadable)";
    return read->column_text(1);
}

// The server's compare-and-set under another node id: whether it changed the row.
toolport::Result<bool> claim_directly(sqlite::Connection& db, const std::string& id) {
    auto update = db.prepare(ledger::sql::claim_goal);
    if (!update) return toolport::unexpected(update.error());
    auto ran = sqlite::first_failure(update->bind_text(1, writer_node), update->bind_text(2, "2026-01-01T00:00:00.000Z"),
                                     update->bind_text(3, std::string(writer_node) + "/sql"),
                                     update->bind_double(4, 1.8e9), update->bind_text(5, id));
    if (ran) ran = update->run();
    if (!ran) return toolport::unexpected(ran.error());
    return db.changes() == 1;
}

// A random pause of up to a quarter of a claim call's time, spread evenly over
// scales down to a thousandth of it.
std::chrono::microseconds pause(std::mt19937& random) {
    const long scale = call_micros >> (2 + random() % 8);
    return std::chrono::microseconds(random() % (scale + 1));
}

// The writer on its own connection; the holder it reads after losing is what
// it "answers". A direct statement is quicker than an HTTP call, so it starts
// after a pause: both sides then win goals, and some of the writer's claims
// land between a server's read of the goal and its update.
void claim_through_sql(const fs::path& ledger_file, const std::vector<std::string>& ids, Start& start,
                       Answers& answers) {
    auto db = connect(ledger_file);
    db.busy_timeout(std::chrono::seconds(30));
    std::mt19937 random(5);
    for (const auto& id : ids) {
        start.arrive_and_wait();
        std::this_thread::sleep_for(pause(random));
        const auto won = claim_directly(db, id);
        if (!won) ADD_FAILURE() << id << ": " << won.error();
        else if (*won) answers.won(id);
        else answers.refused(id, holder(db, id));
    }
}

TEST(LedgerContention, EveryGoalEndsWithOneHolderAndEveryAnswerIsTrue) {
    ScratchDir scratch;
    const fs::path ledger_file = scratch.path() / "ledger.db";
    auto created = ledger::create_companion_ledger(ledger_file.string());
    ASSERT_TRUE(created) << created.error();
    exec(ledger_file, "INSERT INTO federation_identity VALUES ('node_id', '" + std::string(server_node) + "')");
    std::vector<std::string> ids;
    for (int i = 0; i < goal_count; ++i) {
        ids.push_back(ledger::new_row_id());
        exec(ledger_file, "INSERT INTO project_goals (id, project_key, text, done, status, sort, created_at) VALUES (" +
                              sql_text(ids.back()) + ", '-race', 'goal " + std::to_string(i) + "', 0, 'open', 0, 1.0)");
    }

    const e2e::Server::Options options{.env = {{"WENDLE_LEDGER", ledger_file.string()}}};
    const e2e::Server first(options), second(options);
    Answers servers, writer;
    {
        // Two clients per server and the SQL writer.
        Start start(5);
        std::vector<std::jthread> racers;
        for (const e2e::Server* server : {&first, &first, &second, &second}) {
            racers.emplace_back([&, server] { claim_through(*server, ids, start, servers); });
        }
        racers.emplace_back([&] { claim_through_sql(ledger_file, ids, start, writer); });
    }

    int server_goals = 0;
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        const std::string holder = scalar(ledger_file, "SELECT claimed_by_node FROM project_goals WHERE id=" + sql_text(id));
        EXPECT_EQ(scalar(ledger_file, "SELECT status FROM project_goals WHERE id=" + sql_text(id)), "in_progress");
        // Exactly one node won: the servers' node or the writer, never both.
        EXPECT_EQ((servers.wins[id] > 0) + writer.wins[id], 1);
        EXPECT_EQ(holder, servers.wins[id] > 0 ? server_node : writer_node);
        EXPECT_EQ(servers.wins[id] + servers.refusals[id].size(), 4u);
        EXPECT_EQ(writer.wins[id] + writer.refusals[id].size(), 1u);
        // A refusal names the goal's real holder.
        for (const auto& named : servers.refusals[id]) EXPECT_EQ(named, holder);
        for (const auto& named : writer.refusals[id]) EXPECT_EQ(named, holder);
        server_goals += servers.wins[id] > 0;
    }
    RecordProperty("goals_won_by_the_servers", server_goals);
}

// Another process holds the ledger's write lock while twenty claims wait out
// their busy time-out, more than the ledger's threads. Calls of other kinds (a
// file listing, a vault search, a companion call) are answered meanwhile: all
// of them before the first claim gives up.
TEST(LedgerLockConcurrency, OtherToolsAnswerWhileClaimsWait) {
    ScratchDir scratch;
    const fs::path ledger_file = scratch.path() / "ledger.db";
    auto created = ledger::create_companion_ledger(ledger_file.string());
    ASSERT_TRUE(created) << created.error();
    e2e::Server server({.env = {{"WENDLE_LEDGER", ledger_file.string()}}});
    server.stub("wendle", {.out = "[]"});
    auto holder = connect(ledger_file);
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE")) << "could not take the ledger's lock";

    std::mutex mutex;
    std::vector<std::string> answered;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        answered.push_back(std::move(what));
    };
    // Every claim is sent before the others, so that the claims hold the
    // ledger's threads when the others arrive.
    const std::string claim = e2e::call_request("work_claim", {{"ref", "FP-00000000"}});
    std::vector<std::jthread> claims;
    for (int i = 0; i < int(toolport::database_threads) + 4; ++i) {
        const int fd = e2e::send_request(server.port(), claim);
        ASSERT_GE(fd, 0);
        claims.emplace_back([&, fd] {
            e2e::read_reply(fd);
            record("claim");
        });
    }
    {
        std::vector<std::jthread> others;
        for (const auto& [tool, arguments] : {std::pair{"fs_list", json{{"path", "/"}}},
                                              std::pair{"vault_search", json{{"query", "notes"}}},
                                              std::pair{"cron_list", json::object()}}) {
            others.emplace_back([&, tool, arguments] {
                server.call(tool, arguments);
                record(tool);
            });
        }
    }
    claims.clear();
    ASSERT_TRUE(holder.exec("ROLLBACK"));
    ASSERT_EQ(answered.size(), toolport::database_threads + 4 + 3);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(answered[i], "claim") << "answer " << i;
}

}  // namespace
