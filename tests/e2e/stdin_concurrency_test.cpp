// Rounds of fifty calls at once, each from a fresh connection, to tools that
// hand the companion a body on standard input. The companion reads its input
// to the end before it answers, so a call whose input is never written or
// closed would hang, and so would a call whose network thread sat waiting on
// a child. Every call must be answered, with what the companion printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fixture.hpp"

using e2e::json;
namespace fs = std::filesystem;

namespace {

// 5 000 calls by default; the ThreadSanitizer run sets fewer rounds.
int rounds() {
    const char* text = std::getenv("VELMORA_STDIN_ROUNDS");
    return text ? std::max(1, std::atoi(text)) : 100;
}

TEST(StdinConcurrency, EveryCallOfEveryRoundIsAnswered) {
    constexpr int per_round = 50;
    e2e::Server server;
    const fs::path companion = server.home() / ".local" / "bin" / "wendle";
    fs::create_directories(companion.parent_path());
    // The shell's own `read`, not `cat`: one process per call, not two.
    std::ofstream(companion) << "#!/bin/sh\nwhile read -r line; do :; done\necho done\n";
    fs::permissions(companion, fs::perms::owner_all);

    const json calls[] = {
        json{{"name", "fleet_msg"}, {"arguments", {{"to", "scout"}, {"text", "a body\non two lines"}}}},
        json{{"name", "research_save"}, {"arguments", {{"topic", "wal"}, {"content", "# WAL\n"}}}},
    };
    for (int round = 0; round < rounds(); ++round) {
        std::vector<std::string> failures(per_round);
        std::vector<std::thread> threads;
        for (int i = 0; i < per_round; ++i) {
            threads.emplace_back([&, i] {
                const json& call = calls[i % 2];
                try {
                    auto result = server.call(call["name"], call["arguments"]);
                    if (result.is_error || result.text != "done") failures[i] = result.text;
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        }
        for (auto& thread : threads) thread.join();
        for (int i = 0; i < per_round; ++i) {
            ASSERT_EQ(failures[i], "") << "round " << round << ", call " << i;
        }
    }
    EXPECT_EQ(server.rpc("ping")["result"], json::object());
}

}  // namespace
