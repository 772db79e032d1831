// A test suite sharing one server whose companion is the recording stub: each
// case stubs the answer, calls a tool, and sees what the companion was given.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "e2e/stub_helpers.hpp"

namespace e2e {

struct CompanionCase {
    const char* tool;
    json arguments;
    std::string out;                // what the companion prints
    std::vector<std::string> args;  // what it must be given
    std::string input;              // and read on stdin
    std::string text;               // the answer
};

struct CompanionRefusal {
    const char* tool;
    json arguments;
    std::string text;
};

class CompanionSuite : public SharedServer<CompanionSuite> {
protected:

    static std::pair<CallResult, StubCall> call(const std::string& tool, json arguments, StubReply reply) {
        return call_with_stub(*server_, "wendle", tool, std::move(arguments), std::move(reply));
    }

    // Each case answers its text as a success after the companion saw exactly
    // its arguments and input.
    static void expect_all(const std::vector<CompanionCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
            auto [result, seen] = call(c.tool, c.arguments, {.out = c.out});
            EXPECT_FALSE(result.is_error) << result.text;
            EXPECT_EQ(result.text, c.text);
            EXPECT_EQ(seen.args, c.args);
            EXPECT_EQ(seen.input, c.input);
        }
    }

    // Each call is refused with its text, and nothing is run.
    static void expect_refused(const std::vector<CompanionRefusal>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
            auto [result, seen] = call(c.tool, c.arguments, {.out = "should not run"});
            EXPECT_TRUE(result.is_error);
            EXPECT_EQ(result.text, c.text);
            EXPECT_TRUE(seen.args.empty());
        }
    }
};

}  // namespace e2e
