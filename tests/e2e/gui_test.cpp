// The kinemat_* tools through the real binary, against the recording stub
// standing in for the GUI-automation tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "e2e/stub_helpers.hpp"
#include "ledger/companion_schema.hpp"

using e2e::json;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// Derives from the shared-server base with itself as the template argument; server() used
// throughout comes from that base, so every test here talks to the same running binary.
class GuiTools : public e2e::SharedServer<GuiTools> {
protected:
    // Runs one tool while the stub for kinemat answers with reply, and returns the tool's result
    // paired with what the stub recorded: the argument list it was started with and the standard
    // input it read.
    std::pair<e2e::CallResult, e2e::StubCall> call(const std::string& tool, json arguments, e2e::StubReply reply) {
        return e2e::call_with_stub(server(), "kinemat", tool, std::move(arguments), std::move(reply));
    }
};

// One case per tool that runs kinemat: its argument list, and the answer
// passed back trimmed.
TEST_F(GuiTools, EachToolRunsItsArgumentList) {
    // Each case is tool name, JSON arguments, and the argument list kinemat must receive. Traced
    // examples: press keeps only string labels, so 3 is dropped; dom's nth -1 becomes --last;
    // scroll given only dx still sends --dy 0 before --dx 3; click given an id drops x and y; run
    // serialises script compactly after --json; snapshot ignores max. A null arguments value is
    // accepted.
    const std::tuple<const char*, json, Args> cases[] = {
        {"kinemat_check", {{"ignored", true}}, {"check"}},
        {"kinemat_apps", nullptr, {"apps"}},
        {"kinemat_read", json::object(), {"read"}},
        {"kinemat_snapshot", {{"app", "Mail"}, {"max", 5.5}}, {"snapshot", "--app", "Mail"}},
        {"kinemat_click", {{"id", "OK"}, {"x", 1}, {"y", 2}, {"app", "Mail"}}, {"click", "--id", "OK", "--app", "Mail"}},
        {"kinemat_type", {{"text", ""}}, {"type", ""}},
        {"kinemat_key", {{"combo", "cmd+shift+p"}}, {"key", "cmd+shift+p"}},
        {"kinemat_press", {{"app", "Mail"}, {"labels", {"Settings", 3, "Apply"}}},
         {"press", "--app", "Mail", "Settings", "Apply"}},
        {"kinemat_run", {{"script", {{"steps", {{{"sleep", 0.5}}}}}}}, {"run", "--json", R"({"steps":[{"sleep":0.5}]})"}},
        {"kinemat_dom", {{"sub", "click"}, {"selector", "#buy"}, {"nth", -1}},
         {"dom", "click", "--selector", "#buy", "--last"}},
        {"kinemat_scroll", {{"dx", 3}}, {"scroll", "--dy", "0", "--dx", "3"}},
        {"kinemat_drag", {{"from", "1,2"}, {"to", "3,4"}}, {"drag", "--from", "1,2", "--to", "3,4"}},
        {"kinemat_hover", {{"app", "Mail"}, {"text", "Send"}}, {"hover", "--app", "Mail", "--text", "Send"}},
        {"kinemat_wait", {{"timeout", 0}}, {"wait", "--timeout", "0"}},
    };
    for (const auto& [tool, arguments, args] : cases) {
        SCOPED_TRACE(tool);
        // The stub prints the answer padded with spaces and newlines around a non-ASCII character.
        // The expected "done: é" shows that only whitespace at the ends is trimmed and the UTF-8
        // bytes inside stay intact.
        auto [result, seen] = call(tool, arguments, {.out = "\n done: é \n"});
        EXPECT_FALSE(result.is_error);
        EXPECT_EQ(result.text, "done: é");
        EXPECT_EQ(seen.args, args);
        // No tool feeds kinemat through standard input, including type, whose text travels as an
        // argument.
        EXPECT_EQ(seen.input, "");
    }
}

// Each invalid argument set must come back as an error carrying the exact message, and kinemat
// must never start. Traced cases: a numeric text counts as missing, labels holding only numbers
// count as missing, dom's sub is case-sensitive, and a leading '-' is refused.
TEST_F(GuiTools, RefusalsRunNothing) {
    const std::tuple<const char*, json, const char*> cases[] = {
        {"kinemat_click", {{"x", 10}}, "need id, ref, or x+y"},
        {"kinemat_type", {{"text", 1}}, "text is required"},
        {"kinemat_key", nullptr, "combo is required"},
        {"kinemat_press", {{"labels", {"OK"}}}, "app is required"},
        {"kinemat_press", {{"app", "Mail"}, {"labels", {1, 2}}}, "labels is required"},
        {"kinemat_run", json::object(), "script is required"},
        {"kinemat_scroll", {{"dy", 0}, {"dx", 0}}, "need a non-zero dy or dx"},
        {"kinemat_drag", {{"from", {1, 2}}, {"to", "3,4"}}, "from and to are required (x,y)"},
        {"kinemat_hover", {{"app", "Mail"}}, "need at (x,y), or app + text"},
        {"kinemat_dom", {{"sub", "Click"}}, "sub must be list, map, find, or click"},
        {"kinemat_dom", {{"sub", "find"}}, "find/click need text or selector"},
        {"kinemat_wait", {{"gone", false}}, "need an element (app + role/title/text), a pixel + hex, or stable"},
        // A text on its own that kinemat could take for an option.
        {"kinemat_type", {{"text", "--keys"}},
         "refused: text begins with '-', so kinemat could take it for an option; nothing was run"},
        {"kinemat_press", {{"app", "Mail"}, {"labels", {"OK", "-"}}},
         "refused: an item of labels begins with '-', so kinemat could take it for an option; nothing was run"},
    };
    for (const auto& [tool, arguments, text] : cases) {
        // The dumped arguments go into the trace because the same tool name appears in several
        // cases.
        SCOPED_TRACE(std::string(tool) + " " + arguments.dump());
        auto [result, seen] = call(tool, arguments, {.out = "should not run"});
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, text);
        // The stub would have printed "should not run"; an empty recorded argument list shows that
        // it was never started.
        EXPECT_TRUE(seen.args.empty());
    }
}

TEST_F(GuiTools, Screenshot) {
    const fs::path png = server().root() / "shot.png";
    // A PNG signature followed by arbitrary bytes. The plain-text file written below lacks the
    // signature, and in the loop further down it gets only the text item.
    const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    std::ofstream(png, std::ios::binary) << bytes;
    const fs::path text_file = server().root() / "shot.txt";
    std::ofstream(text_file) << "not an image";
    // This JSON naming the PNG is what the stub prints, as kinemat would on a successful save.
    const std::string named = json{{"path", png.string()}}.dump();

    // Inline: the text item first, then the image.
    auto [inline_result, seen] =
        call("kinemat_screenshot", {{"app", "Safari"}, {"region", "0,0,10,10"}, {"out", png.string()}},
             {.out = named + "\n"});
    EXPECT_EQ(seen.args, (Args{"screenshot", "--app", "Safari", "--region", "0,0,10,10", "--out", png.string()}));
    // When the output names an existing PNG, content holds two items: the stub output without its
    // trailing newline, then an image item with mimeType image/png.
    const json expected = {
        {"content", {{{"text", named}, {"type", "text"}},
                     {{"data", "iVBORw0KGgpwaXhlbHM="}, {"mimeType", "image/png"}, {"type", "image"}}}},
        {"isError", false},
    };
    EXPECT_EQ(inline_result.result, expected);

    // The text alone: path_only, a file that is not a PNG, one that does not
    // exist, output that is not JSON.
    const std::pair<json, std::string> text_only[] = {
        {{{"path_only", true}}, named},
        {json::object(), json{{"path", text_file.string()}}.dump()},
        {json::object(), json{{"path", (server().root() / "missing.png").string()}}.dump()},
        {json::object(), "saved " + png.string()},
    };
    // Each of these cases yields exactly one text item equal to the stub output, and none is an
    // error.
    for (const auto& [arguments, out] : text_only) {
        SCOPED_TRACE(out);
        auto [result, ignored] = call("kinemat_screenshot", arguments, {.out = out});
        const json content = json::array({{{"text", out}, {"type", "text"}}});
        EXPECT_EQ(result.result["content"], content);
        EXPECT_FALSE(result.is_error);
    }

    // A non-zero exit produces an error with a single content item holding standard error,
    // trimmed.
    auto [failed, ignored] = call("kinemat_screenshot", json::object(), {.err = "no Screen Recording\n", .exit_code = 1});
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.result["content"].size(), 1u);
    EXPECT_EQ(failed.text, "no Screen Recording");
}

// An out naming the ledger is refused before kinemat runs, and the ledger
// keeps every byte.
TEST_F(GuiTools, ScreenshotNeverReplacesTheLedger) {
    const fs::path ledger_file = server().fleet_home() / "ledger.db";
    ASSERT_TRUE(ledger::create_companion_ledger(ledger_file.string()).has_value());
    const auto bytes = [&] {
        std::ifstream in(ledger_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    const std::string named = json{{"path", ledger_file.string()}}.dump();
    // The stub is primed to report the ledger path, but the refusal comes before kinemat starts,
    // so it never prints it.
    auto [result, seen] = call("kinemat_screenshot", {{"out", ledger_file.string()}}, {.out = named});
    EXPECT_TRUE(result.is_error);
    // The message quotes both the out as given and its canonical path, which shows the comparison
    // is made on the resolved file.
    EXPECT_EQ(result.text, "out '" + ledger_file.string() + "' refused: '" + fs::canonical(ledger_file).string() +
                               "' is the work ledger; screenshots never write over the server's own files");
    EXPECT_TRUE(seen.args.empty());
    EXPECT_EQ(bytes(), before);
}

TEST_F(GuiTools, FailureTexts) {
    // On failure, trimmed standard error wins over standard output. With no standard error, the
    // trimmed standard output is used. With neither, the text is built from the program name, the
    // subcommand and the exit status.
    const std::tuple<e2e::StubReply, std::string> cases[] = {
        {{.out = "ignored", .err = " Accessibility not granted \n", .exit_code = 1}, "Accessibility not granted"},
        {{.out = " no such app \n", .exit_code = 2}, "no such app"},
        {{.exit_code = 1}, "kinemat check exited exit status: 1"},
    };
    for (const auto& [reply, text] : cases) {
        SCOPED_TRACE(text);
        auto [result, seen] = call("kinemat_check", json::object(), reply);
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, text);
    }
    // An empty reply with exit code 0 counts as success: one text item whose text is empty.
    auto [empty, seen] = call("kinemat_read", json::object(), {});
    EXPECT_FALSE(empty.is_error);
    EXPECT_EQ(empty.result["content"], json::parse(R"([{"text":"","type":"text"}])"));
}

// The installed ~/.local/bin/kinemat wins over the one on PATH; with
// neither, the call cannot start.
TEST_F(GuiTools, ProgramLocation) {
    const fs::path installed = server().home() / ".local" / "bin" / "kinemat";
    fs::create_directories(installed.parent_path());
    // The script echoes its own arguments, so "installed copy apps" proves it ran in place of the
    // stub and received the subcommand.
    std::ofstream(installed) << "#!/bin/sh\necho installed copy \"$@\"\n";
    fs::permissions(installed, fs::perms::owner_all);
    server().stub("kinemat", {.out = "stub on PATH"});
    EXPECT_EQ(server().call("kinemat_apps", json::object()).text, "installed copy apps");
    // Removed so that later calls in this test and in other tests reach the stub again.
    fs::remove(installed);

    fs::remove(server().stub_dir() / "kinemat");
    auto missing = server().call("kinemat_apps", json::object());
    // Restored before the assertions, so that an assertion failure cannot leave the shared server
    // without its stub.
    server().stub("kinemat", {});  // put the stub back for the other cases
    EXPECT_TRUE(missing.is_error);
    // With no program found, the error text begins with this prefix followed by the reason the
    // start failed.
    EXPECT_TRUE(missing.text.starts_with("spawn kinemat: ")) << missing.text;
}

}  // namespace
