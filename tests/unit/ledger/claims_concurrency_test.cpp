// Claims racing from several threads of this node against a direct writer
// that claims for a peer: each goal ends held by exactly one node, and every
// answer tells the truth about who holds it.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "ledger/claims.hpp"
#include "unit/ledger/ledger_fixture.hpp"

namespace {

using namespace ledger_test;

constexpr int goals = 12;
constexpr int claimants = 3;

std::string goal_id(int i) {
    char id[40];
    std::snprintf(id, sizeof id, "C0C0%04d-0000-4000-8000-%012d", i, i);
    return id;
}

// "claimed", "refused by <node>", or what else came back.
std::string answer_of(const toolport::Result<ledger::ClaimOutcome>& outcome) {
    if (!outcome) return "failure: " + outcome.error();
    if (std::holds_alternative<toolport::json>(*outcome)) return "claimed";
    if (auto* refused = std::get_if<ledger::Refused>(&*outcome)) return "refused by " + refused->claimant;
    return "not found";
}

class ClaimsConcurrency : public LedgerTest {};

TEST_F(ClaimsConcurrency, ThreadsAndADirectWriterRaceForEveryGoal) {
    node("studio");
    for (int i = 0; i < goals; ++i) goal(goal_id(i), "-k", "goal " + std::to_string(i));

    std::vector<std::vector<std::string>> answers(claimants, std::vector<std::string>(goals));
    std::vector<std::thread> threads;
    for (int c = 0; c < claimants; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < goals; ++i) answers[c][i] = answer_of(ledger::claim_goal(ledger::work_ref(goal_id(i))));
        });
    }
    threads.emplace_back([&] {
        auto db = connect(ledger_);
        db.busy_timeout(std::chrono::seconds(30));
        // Claims from the far end, so that the two kinds of writer meet midway.
        for (int i = goals - 1; i >= 0; --i) {
            auto stmt = db.prepare(
                "UPDATE project_goals SET claimed_by_node='peer', status='in_progress' "
                "WHERE id=?1 AND status!='met' AND coalesce(claimed_by_node,'')=''");
            ASSERT_TRUE(stmt && stmt->bind_text(1, goal_id(i)) && stmt->run());
        }
    });
    for (auto& thread : threads) thread.join();

    for (int i = 0; i < goals; ++i) {
        SCOPED_TRACE(goal_id(i));
        const std::string holder = goal_column(goal_id(i), "claimed_by_node");
        ASSERT_TRUE(holder == "studio" || holder == "peer") << holder;
        for (int c = 0; c < claimants; ++c) {
            EXPECT_EQ(answers[c][i], holder == "studio" ? "claimed" : "refused by peer");
        }
    }
}

}  // namespace
