/*
 * Checks how kinemat_result turns a process outcome into the text and failed flag a tool returns.
 * It uses the arguments the process ran with and the time limit that applied.
 */
#include "gui/runner.hpp"

#include <signal.h>

#include <gtest/gtest.h>

namespace {

using fleet::Exited;
using fleet::NotStarted;
using fleet::TimedOut;

// On exit 0 the trimmed stdout is returned and stderr is ignored. On a non-zero exit the trimmed
// stderr wins, then the trimmed stdout. Only when both are blank does the text spell out the whole
// command line and the exit status. A signal is shown by number and name. Invalid UTF-8 becomes
// U+FFFD. A time-out reports the limit passed in (13), not the --timeout argument (8). An empty
// argument list leaves a double space.
TEST(KinematResult, Texts) {
    struct Case {
        const char* name;
        fleet::Outcome outcome;
        std::vector<std::string> args;
        std::int64_t limit;
        bool failed;
        std::string text;
    };
    const Case cases[] = {
        {"success, trimmed", Exited{.code = 0, .out = "\n {\"ok\":true} \n", .err = "noise"}, {"check"}, 30, false,
         "{\"ok\":true}"},
        {"empty success", Exited{.code = 0}, {"apps"}, 30, false, ""},
        {"stderr wins on failure", Exited{.code = 2, .out = "partial", .err = " not allowed \n"}, {"click"}, 120, true,
         "not allowed"},
        {"stdout when stderr is blank", Exited{.code = 2, .out = " no such app \n", .err = "\n"}, {"snapshot"}, 30,
         true, "no such app"},
        {"silent failure", Exited{.code = 1}, {"check"}, 30, true, "kinemat check exited exit status: 1"},
        {"silent failure names every argument", Exited{.code = 3}, {"click", "--id", "OK"}, 120, true,
         "kinemat click --id OK exited exit status: 3"},
        {"signal", Exited{.signal = SIGKILL}, {"read"}, 30, true, "kinemat read exited signal: 9 (SIGKILL)"},
        {"invalid UTF-8 replaced", Exited{.code = 0, .out = "a\xFFz"}, {"read"}, 30, false, "a\xEF\xBF\xBDz"},
        {"time-out names the subcommand and the prompt", TimedOut{}, {"wait", "--timeout", "8"}, 13, true,
         "kinemat wait timed out after 13s (an unanswered Touch ID arm prompt looks like this)"},
        {"time-out without arguments", TimedOut{}, {}, 30, true,
         "kinemat  timed out after 30s (an unanswered Touch ID arm prompt looks like this)"},
        {"could not start", NotStarted{"No such file or directory"}, {"check"}, 30, true,
         "spawn kinemat: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = gui::kinemat_result(c.outcome, c.args, c.limit);
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.text, c.text);
    }
}

}  // namespace
