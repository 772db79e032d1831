/*
 * Tests how fleet turns a finished, timed-out or unstartable process into a ToolOutput, and how it
 * finds and runs the programs it calls. A table drives read_outcome directly with a made-up
 * outcome for each of four Program descriptions, so no process is started there. The remaining
 * tests write real shell scripts into a scratch HOME and PATH, point the environment at them with
 * EnvVar, and run fleet::run to completion through run_sync. The scripts record their arguments
 * and stdin, so the tests can check both what reached the child and what came back.
 */
#include "fleet/process/program.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "agents/agent_companion.hpp"
#include "gui/kinemat.hpp"
#include "trade/wendle_trade.hpp"
#include "unit/fleet/support.hpp"

namespace {

using fleet::Exited;
using fleet::ProcessFailed;
using fleet::TimedOut;
using testing_support::EnvVar;
using testing_support::ScratchDir;
namespace fs = std::filesystem;

// Every program's texts for every kind of outcome, in one table: how the
// companion, the agents' companion, kinemat and wendle-trade read an exit.
TEST(ReadOutcome, TextsByProgram) {
    // Held as pointers so the loop can compare a case's program by identity to pick the path it
    // was found at.
    const fleet::Program* const wendle = &fleet::companion;
    const fleet::Program* const agents = &agents::agent_companion;
    const fleet::Program* const kinemat = &gui::kinemat;
    const fleet::Program* const trade = &trade::wendle_trade;
    // One row per outcome; limit is the time limit in seconds that a time-out text reports, and
    // failed is the expected is_error.
    struct Case {
        const char* name;
        const fleet::Program* program;
        fleet::ProcessOutcome outcome;
        std::vector<std::string> args{};
        std::int64_t limit = 0;
        bool failed = false;
        std::string text{};
    };
    // Worked example, "silent failure": exit 2 with only blanks on stderr leaves nothing to
    // report, so the text is built from the program name, every argument and the status: "wendle
    // cron add x exited exit status: 2". With no arguments the time-out text keeps an empty slot
    // for the first argument, hence the double space in "wendle  timed out after 5s".
    const Case cases[] = {
        // The companion: the exit status decides.
        {"success, trimmed", wendle, Exited{.code = 0, .out = "  word\n"}, {"cron", "list"}, 20, false, "word"},
        {"empty success", wendle, Exited{.code = 0}, {"cron", "list"}, 20, false, ""},
        {"success ignores stderr", wendle, Exited{.code = 0, .out = "ok", .err = "warning"}, {"x"}, 20, false, "ok"},
        {"invalid UTF-8 replaced", wendle, Exited{.code = 0, .out = "a\xFFz"}, {"x"}, 20, false, "a\xEF\xBF\xBDz"},
        {"failure with stderr", wendle, Exited{.code = 2, .out = "ignored", .err = " no such job \n"},
         {"cron", "rm", "x"}, 20, true, "no such job"},
        {"silent failure", wendle, Exited{.code = 2, .err = " \n"}, {"cron", "add", "x"}, 20, true,
         "wendle cron add x exited exit status: 2"},
        {"signal", wendle, Exited{.signal = SIGKILL}, {"sessions", "--json"}, 20, true,
         "wendle sessions --json exited signal: 9 (SIGKILL)"},
        {"core dump", wendle, Exited{.signal = SIGSEGV, .core_dumped = true}, {"search"}, 20, true,
         "wendle search exited signal: 11 (SIGSEGV) (core dumped)"},
        {"signal with stderr", wendle, Exited{.signal = SIGTERM, .err = "bye"}, {"x"}, 20, true, "bye"},
        {"time-out names the first argument", wendle, TimedOut{}, {"cron", "list"}, 30, true,
         "wendle cron timed out after 30s"},
        {"time-out without arguments", wendle, TimedOut{}, {}, 5, true, "wendle  timed out after 5s"},
        {"could not start", wendle, ProcessFailed{"No such file or directory"}, {"x"}, 20, true,
         "spawn wendle: No such file or directory"},

        // kinemat: as the companion, but stdout explains a failure, and a
        // time-out names the arm prompt.
        {"kinemat: success, trimmed", kinemat, Exited{.code = 0, .out = "\n {\"ok\":true} \n", .err = "noise"},
         {"check"}, 30, false, "{\"ok\":true}"},
        {"kinemat: empty success", kinemat, Exited{.code = 0}, {"apps"}, 30, false, ""},
        {"kinemat: stderr wins on failure", kinemat, Exited{.code = 2, .out = "partial", .err = " not allowed \n"},
         {"click"}, 120, true, "not allowed"},
        {"kinemat: stdout when stderr is blank", kinemat, Exited{.code = 2, .out = " no such app \n", .err = "\n"},
         {"snapshot"}, 30, true, "no such app"},
        {"kinemat: silent failure", kinemat, Exited{.code = 1}, {"check"}, 30, true,
         "kinemat check exited exit status: 1"},
        {"kinemat: silent failure names every argument", kinemat, Exited{.code = 3}, {"click", "--id", "OK"}, 120,
         true, "kinemat click --id OK exited exit status: 3"},
        {"kinemat: signal", kinemat, Exited{.signal = SIGKILL}, {"read"}, 30, true,
         "kinemat read exited signal: 9 (SIGKILL)"},
        {"kinemat: invalid UTF-8 replaced", kinemat, Exited{.code = 0, .out = "a\xFFz"}, {"read"}, 30, false,
         "a\xEF\xBF\xBDz"},
        {"kinemat: time-out names the subcommand and the prompt", kinemat, TimedOut{}, {"wait", "--timeout", "8"}, 13,
         true, "kinemat wait timed out after 13s (an unanswered Touch ID arm prompt looks like this)"},
        {"kinemat: time-out without arguments", kinemat, TimedOut{}, {}, 30, true,
         "kinemat  timed out after 30s (an unanswered Touch ID arm prompt looks like this)"},
        {"kinemat: could not start", kinemat, ProcessFailed{"No such file or directory"}, {"check"}, 30, true,
         "spawn kinemat: No such file or directory"},

        // The agents' companion, found as /opt/wendle: stdout wins, trimmed.
        {"agents: stdout wins over a failed exit", agents, Exited{.code = 1, .out = " result \n", .err = "warn"}, {},
         0, false, "result"},
        {"agents: stdout on success", agents, Exited{.code = 0, .out = "{\"agents\":[]}\n"}, {}, 0, false,
         "{\"agents\":[]}"},
        {"agents: stdout after a signal", agents, Exited{.signal = 9, .out = "partial"}, {}, 0, false, "partial"},
        {"agents: stderr when stdout is blank", agents, Exited{.code = 0, .out = " \n", .err = " pane gone \n"}, {}, 0,
         true, "pane gone"},
        {"agents: nothing at all", agents, Exited{.code = 3}, {}, 0, true, "no output"},
        {"agents: could not start", agents, ProcessFailed{"No such file or directory"}, {}, 0, true,
         "/opt/wendle not runnable: No such file or directory"},

        // wendle-trade, found as /opt/wt: stdout wins, as printed.
        {"trade: stdout as it is", trade, Exited{.code = 0, .out = "{\"ok\":1}\n"}, {}, 0, false, "{\"ok\":1}\n"},
        {"trade: stdout wins over a failure status", trade, Exited{.code = 3, .out = "denied by rule 2\n", .err = "x"},
         {}, 0, false, "denied by rule 2\n"},
        {"trade: blank stdout: trimmed stderr", trade, Exited{.code = 1, .out = " \n", .err = "  broker down \n"}, {},
         0, true, "broker down"},
        {"trade: stderr even on success", trade, Exited{.code = 0, .err = "warn"}, {}, 0, true, "warn"},
        {"trade: nothing at all", trade, Exited{.code = 2}, {}, 0, true, "/opt/wt produced no output (exit Some(2))"},
        {"trade: nothing, exit 0", trade, Exited{.code = 0}, {}, 0, true, "/opt/wt produced no output (exit Some(0))"},
        {"trade: a signal", trade, Exited{.signal = SIGKILL}, {}, 0, true, "/opt/wt produced no output (exit None)"},
        {"trade: could not start", trade, ProcessFailed{"No such file or directory"}, {}, 0, true,
         "/opt/wt not runnable: No such file or directory"},
    };
    // SCOPED_TRACE tags any failing expectation with the case's name, since all cases share one
    // test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fleet::Call call{.program = c.program, .args = c.args, .limit = c.limit};
        // Only the agents' companion and wendle-trade put the found path into their texts; the
        // other two rows use the program's own name, so "unused" must never appear in their
        // expected texts.
        const std::string found = c.program == agents ? "/opt/wendle" : c.program == trade ? "/opt/wt" : "unused";
        auto output = fleet::read_outcome(call, found, c.outcome);
        EXPECT_EQ(output.is_error, c.failed);
        EXPECT_EQ(output.text, c.text);
        // Comparing with the factory-built output as well checks that read_outcome sets nothing
        // beyond is_error and text.
        EXPECT_EQ(output, c.failed ? toolport::ToolOutput::failure(c.text) : toolport::ToolOutput::success(c.text));
    }
}

// locate should pick ~/.local/bin/wendle only when it resolves to a regular file with execute
// permission, and otherwise fall back to the bare name "wendle" for a PATH lookup.
TEST(WendleBin, InstalledCopyWhenItIsAnExecutableRegularFile) {
    enum class Kind { none, file, link_to_file, directory, dangling_link, not_executable };
    // Each kind paired with whether the installed copy should be chosen; a link counts only when
    // its target is a runnable file.
    const std::pair<Kind, bool> cases[] = {
        {Kind::none, false},      {Kind::file, true},           {Kind::link_to_file, true},
        {Kind::directory, false}, {Kind::dangling_link, false}, {Kind::not_executable, false},
    };
    // A new ScratchDir per case keeps one case's file, link or directory from leaking into the
    // next.
    for (const auto& [kind, installed] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        ScratchDir scratch;
        auto bin = scratch.path() / ".local" / "bin";
        fs::create_directories(bin);
        auto wendle = bin / "wendle";
        // Owner read, write and execute, with read for group and others: the smallest set these
        // cases need to make the file runnable.
        const auto runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
        // not_executable gets the same empty file as file but skips the permissions call, so it
        // keeps the mode it was created with.
        if (kind == Kind::file || kind == Kind::not_executable) testing_support::write_file(wendle, "");
        if (kind == Kind::file) fs::permissions(wendle, runnable);
        if (kind == Kind::link_to_file) {
            testing_support::write_file(scratch.path() / "real", "");
            fs::permissions(scratch.path() / "real", runnable);
            // The link at the wendle path points to a runnable file elsewhere, which checks that
            // locate follows the link.
            fs::create_symlink(scratch.path() / "real", wendle);
        }
        if (kind == Kind::directory) fs::create_directory(wendle);
        // The target "nowhere" is never created, so the link dangles.
        if (kind == Kind::dangling_link) fs::create_symlink(scratch.path() / "nowhere", wendle);
        // HOME is set only after the tree is built, and the EnvVar restores the old value at the
        // end of each iteration.
        EnvVar home("HOME", scratch.path().string());
        // The expected path is built from the same ScratchDir path that HOME names, so the two
        // strings match exactly.
        EXPECT_EQ(fleet::locate(fleet::companion), installed ? wendle.string() : "wendle");
    }
}

// The companion as a script that records its arguments and input.
class RunWendle : public testing::Test {
protected:
    // Both folders must exist before install writes scripts into them.
    void SetUp() override {
        fs::create_directories(home() / ".local" / "bin");
        fs::create_directories(path_dir());
    }
    fs::path home() const { return scratch_.path() / "home"; }
    fs::path path_dir() const { return scratch_.path() / "path"; }
    // The script stores stdin in $HOME/input and each argument followed by "|" in $HOME/args, then
    // runs answer. For example, msg, --to, "peer node", - are recorded as "msg|--to|peer node|-|",
    // so an argument containing a space stays visibly whole.
    void install(const fs::path& at, const std::string& answer) {
        testing_support::write_script(
            at, "cat > \"$HOME/input\"; for a in \"$@\"; do printf '%s|' \"$a\"; done > \"$HOME/args\"\n" + answer);
    }
    // The scripted folder comes first on PATH, and /usr/bin:/bin follow so the script can still
    // find cat and printf. Both variables are restored when run returns.
    toolport::ToolOutput run(std::vector<std::string> args, std::optional<std::string> input, long limit) {
        EnvVar home_var("HOME", home().string());
        EnvVar path_var("PATH", path_dir().string() + ":/usr/bin:/bin");
        // Positional fields: program, arguments, optional stdin text, then the time limit in
        // seconds.
        fleet::Call call{&fleet::companion, std::move(args), std::move(input), limit};
        return testing_support::run_sync(fleet::run(std::move(call)));
    }
    std::string recorded(const char* name) const { return testing_support::read_file(home() / name); }

    ScratchDir scratch_;
};

// With a copy in both places, the reply "sent" shows that the installed copy wins and that its
// output is trimmed.
TEST_F(RunWendle, ArgumentsAndInputPassUnchanged) {
    install(home() / ".local" / "bin" / "wendle", "echo '  sent  '");
    install(path_dir() / "wendle", "echo 'the one on PATH'");
    // Multi-byte UTF-8, $HOME, backticks and quotes: recording them byte for byte shows the
    // arguments and input reach the child without passing through a shell.
    const std::string body = "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\xA8 $HOME `x` 'q'\n\nsecond line";
    auto result = run({"msg", "--to", "peer node", "-"}, body, 20);
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(result.text, "sent");
    EXPECT_EQ(recorded("input"), body);
    EXPECT_EQ(recorded("args"), "msg|--to|peer node|-|");
}

// Only the PATH copy exists here, so locate falls back to the bare name and PATH finds it.
TEST_F(RunWendle, FallsBackToThePath) {
    install(path_dir() / "wendle", "echo from-path; exit 0");
    auto result = run({"sessions", "--json"}, std::nullopt, 20);
    EXPECT_EQ(result.text, "from-path");
    EXPECT_EQ(recorded("input"), "");  // /dev/null
}

// With no script installed anywhere, the spawn itself fails, and only the start of its text is
// fixed.
TEST_F(RunWendle, FailureTexts) {
    auto missing = run({"cron", "list"}, std::nullopt, 20);
    EXPECT_TRUE(missing.is_error);
    EXPECT_TRUE(missing.text.starts_with("spawn wendle: ")) << missing.text;

    // The script exits 2 without printing anything, so the text names the command and its status.
    install(path_dir() / "wendle", "exit 2");
    auto silent = run({"cron", "add", "x"}, std::nullopt, 20);
    EXPECT_TRUE(silent.is_error);
    EXPECT_EQ(silent.text, "wendle cron add x exited exit status: 2");
}

// WENDLE_BIN names the agents' companion; without it "wendle" is found on
// PATH, and ~/.local/bin is never looked at.
TEST(AgentCompanion, ProgramChoice) {
    // There are three candidates: an installed copy that must be ignored, a PATH copy that echoes
    // its arguments, and a chosen script that writes only to stderr.
    ScratchDir scratch;
    auto root = scratch.path();
    testing_support::write_script(root / "home" / ".local" / "bin" / "wendle", "echo installed-copy");
    testing_support::write_script(root / "path" / "wendle", "printf '%s|' \"$@\"; exit 1");
    testing_support::write_script(root / "chosen", "echo chosen >&2; exit 4");
    EnvVar home("HOME", (root / "home").string());
    EnvVar path("PATH", (root / "path").string());
    // No limit is given, so each call runs with the Call's default limit.
    auto run = [](std::vector<std::string> args) {
        fleet::Call call{.program = &agents::agent_companion, .args = std::move(args)};
        return testing_support::run_sync(fleet::run(std::move(call)));
    };
    {
        // Without WENDLE_BIN, the PATH copy runs. It exits 1, but its stdout is not blank, so the
        // result is not an error.
        EnvVar bin("WENDLE_BIN", std::nullopt);
        auto answer = run({"wez", "send", "velmora", "two words"});
        EXPECT_FALSE(answer.is_error) << answer.text;
        EXPECT_EQ(answer.text, "wez|send|velmora|two words|");
    }
    {
        // The chosen script prints nothing on stdout, so its trimmed stderr becomes the error
        // text, whatever its exit code of 4.
        EnvVar bin("WENDLE_BIN", (root / "chosen").string());
        auto answer = run({"wez", "roster"});
        EXPECT_TRUE(answer.is_error);
        EXPECT_EQ(answer.text, "chosen");
    }
    {
        // A WENDLE_BIN that names no file fails to start, and the error text names that path.
        EnvVar bin("WENDLE_BIN", (root / "missing").string());
        auto answer = run({"wez", "roster"});
        EXPECT_TRUE(answer.is_error);
        EXPECT_EQ(answer.text, (root / "missing").string() + " not runnable: No such file or directory");
    }
}

}  // namespace
