// The trade_* tools through the real binary. WENDLE_TRADE_BIN names the
// recording stub under the name wendle-trade; the role decides the tools.
#include <gtest/gtest.h>

#include <filesystem>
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

using Args = std::vector<std::string>;

std::vector<std::string> trade_names(const e2e::Server& server) {
    std::vector<std::string> names;
    for (auto& name : e2e::tool_names(server))
        if (name.starts_with("trade_")) names.push_back(name);
    return names;
}

class TradeTools : public e2e::SharedServer<TradeTools> {
public:  // read by the shared base
    static e2e::Server::Options options() {
        bin_dir_ = new e2e::TempDir();
        fs::create_symlink(STUB_BIN, program());
        return {{{"WENDLE_TRADE_MCP_ROLE", "trader"}, {"WENDLE_TRADE_BIN", program().string()}}};
    }
    static void finish() {
        delete bin_dir_;
        bin_dir_ = nullptr;
    }

protected:
    // Outside the stub folder; the stub answers as told under the name
    // wendle-trade, whichever path started it.
    static fs::path program() { return bin_dir_->path() / "wendle-trade"; }

    std::pair<e2e::CallResult, e2e::StubCall> call(const std::string& tool, json arguments, e2e::StubReply reply) {
        return e2e::call_with_stub(server(), "wendle-trade", tool, std::move(arguments), std::move(reply));
    }

    static inline e2e::TempDir* bin_dir_ = nullptr;
};

// One case per tool: its argument list, and stdout passed back unchanged.
TEST_F(TradeTools, EachToolRunsItsArgumentList) {
    const json order = {{"why", "breakout"}, {"qty", 10}, {"symbol", "AAPL"}};
    const std::tuple<const char*, json, Args> cases[] = {
        {"trade_report", {{"ignored", 1}}, {"report", "--json"}},
        {"trade_account", nullptr, {"account", "--json"}},
        {"trade_rules", json::object(), {"rules", "--json"}},
        {"trade_contract", json::object(), {"contract", "--json"}},
        {"trade_diary_read", json::object(), {"diary", "--read", "20"}},
        {"trade_check", order, {"check", "--symbol", "AAPL", "--why", "breakout", "--qty", "10", "--json"}},
        {"trade_ask", {{"symbol", "SPY"}, {"structure", "long_call"}, {"iv_rank", 0.3}, {"qty", "2"}},
         {"ask", "--symbol", "SPY", "--structure", "long_call", "--qty", "\"2\"", "--iv-rank", "0.3", "--by",
          "mcp:trader", "--json"}},
        {"trade_reconcile", json::object(), {"reconcile", "--json"}},
        {"trade_close", {{"id", "ab12"}, {"pnl", 41.5}, {"outcome", "closed_early"}},
         {"close", "--id", "ab12", "--pnl", "41.5", "--outcome", "closed_early"}},
        {"trade_diary_write", json::object(), {"diary", "--tag", "mcp"}},
    };
    for (const auto& [tool, arguments, args] : cases) {
        SCOPED_TRACE(tool);
        auto [result, seen] = call(tool, arguments, {.out = "{\"ok\":true}\n"});
        EXPECT_FALSE(result.is_error);
        EXPECT_EQ(result.text, "{\"ok\":true}\n");
        EXPECT_EQ(seen.args, args);
    }
}

// The diary text stands on its own: one that wendle-trade could take for an
// option runs nothing. Option values go as given, a leading "-" included.
TEST_F(TradeTools, CallerTextsAreNeverMisread) {
    auto [refused, none] = call("trade_diary_write", {{"text", "--tag"}}, {.out = "should not run"});
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text,
              "refused: text begins with '-', so wendle-trade could take it for an option; nothing was run");
    EXPECT_TRUE(none.args.empty());

    auto [checked, seen] = call("trade_check", {{"symbol", "SPY"}, {"why", "--tag"}, {"side", "-"}}, {.out = "ok\n"});
    EXPECT_FALSE(checked.is_error) << checked.text;
    EXPECT_EQ(seen.args, (Args{"check", "--symbol", "SPY", "--side", "-", "--why", "--tag", "--json"}));
}

TEST_F(TradeTools, OutputRules) {
    const json report = json::object();
    {
        auto [result, seen] = call("trade_report", report, {.out = "denied: rule 3\n", .err = "x", .exit_code = 3});
        EXPECT_FALSE(result.is_error);
        EXPECT_EQ(result.text, "denied: rule 3\n");
    }
    {
        auto [result, seen] = call("trade_report", report, {.out = " \n", .err = "  broker down \n", .exit_code = 1});
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, "broker down");
    }
    {
        auto [result, seen] = call("trade_report", report, {.exit_code = 4});
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, program().string() + " produced no output (exit Some(4))");
    }
    // A program that is not there cannot run, even with wendle-trade on PATH:
    // the text names the path.
    fs::rename(program(), program().string() + ".away");
    auto missing = server().call("trade_report", report);
    fs::rename(program().string() + ".away", program());
    EXPECT_TRUE(missing.is_error);
    EXPECT_EQ(missing.text, program().string() + " not runnable: No such file or directory");
}

// Outside the trader role the four trader tools do not exist at all.
TEST(TradeRole, TraderToolsOnlyForTheTraderRole) {
    const std::vector<std::string> everyone = {"trade_report",     "trade_account", "trade_rules",
                                               "trade_contract",   "trade_diary_read", "trade_check"};
    std::vector<std::string> trader = everyone;
    trader.insert(trader.end(), {"trade_ask", "trade_reconcile", "trade_close", "trade_diary_write"});

    e2e::Server research({{{"WENDLE_TRADE_MCP_ROLE", std::string("research")}}});
    EXPECT_EQ(trade_names(research), everyone);
    const json reply = research.rpc("tools/call", {{"name", "trade_ask"}, {"arguments", {{"symbol", "AAPL"}}}});
    EXPECT_FALSE(reply.contains("result"));
    EXPECT_TRUE(reply.contains("error")) << reply.dump();

    e2e::Server role_trader({{{"WENDLE_TRADE_MCP_ROLE", std::string("trader")}}});
    EXPECT_EQ(trade_names(role_trader), trader);
    // Without WENDLE_TRADE_BIN the program is wendle-trade on PATH.
    role_trader.stub("wendle-trade", {.out = "rules\n"});
    EXPECT_EQ(role_trader.call("trade_rules", json::object()).text, "rules\n");
    ASSERT_EQ(role_trader.calls("wendle-trade").size(), 1u);
    EXPECT_EQ(role_trader.calls("wendle-trade")[0].args, (Args{"rules", "--json"}));
}

// trade_ask waits as long as the operator takes to answer on their phone.
// Three such calls hang on a trade program that blocks until the test has
// seen ping answered: the waits hold no worker thread.
TEST(TradeWait, PingIsAnsweredWhileThreeAsksWait) {
    constexpr int asks = 3;
    e2e::TempDir dir;
    e2e::GatedProgram program(dir.path(), "wendle-trade", "approved");
    e2e::Server server({{{"WENDLE_TRADE_MCP_ROLE", "trader"}, {"WENDLE_TRADE_BIN", program.path().string()}}});

    std::mutex mutex;
    std::vector<std::string> events;
    auto record = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    std::vector<e2e::CallResult> results(asks);
    std::vector<std::thread> threads;
    for (int i = 0; i < asks; ++i) {
        threads.emplace_back([&, i] {
            results[i] = server.call("trade_ask", {{"symbol", "AAPL"}, {"qty", i + 1}});
            record("ask");
        });
    }
    EXPECT_EQ(program.wait_started(asks), asks);

    try {
        auto pong = server.rpc("ping", json::object());
        EXPECT_EQ(pong["result"], json::object());
        record("ping");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "ping: " << e.what();
    }

    program.release(asks);
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(events.size(), asks + 1u);
    EXPECT_EQ(events.front(), "ping");
    for (const auto& result : results) {
        EXPECT_FALSE(result.is_error) << result.text;
        EXPECT_EQ(result.text, "approved\n");
    }
}

}  // namespace
