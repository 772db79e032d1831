// The stand-ins for wendle, kinemat and wendle-trade as real processes with a
// temporary fleet home, and through the real server for the tools that run
// them or read what they build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "fleet/process/process.hpp"
#include "sqlite/sqlite.hpp"
#include "unit/fleet/support.hpp"

using e2e::json;
namespace fs = std::filesystem;

namespace {

struct Finished {
    // A status of -1 with empty streams is what run returns when the process gave no exit code.
    // Any test that expects 0, 1 or 2 then fails.
    int status = -1;
    std::string out, err;
    // Parses all of stdout as one JSON value. Output that is not JSON throws, which fails the
    // calling test.
    json answer() const { return json::parse(out); }
};

// Runs a program with exactly this environment, the input on its stdin.
Finished run(const std::map<std::string, std::string>& env, const std::string& program, std::vector<std::string> args,
             std::optional<std::string> input = std::nullopt) {
    // env -i clears the inherited environment, so the program sees only the pairs appended next.
    // The input goes to stdin, and sixty seconds is the limit handed to the command.
    fleet::Command command{"env", {"-i"}, std::move(input), std::chrono::seconds(60)};
    // NAME=value pairs must come before the program path, since env treats the first word without
    // = as the program.
    for (const auto& [name, value] : env) command.args.push_back(name + "=" + value);
    command.args.push_back(program);
    command.args.insert(command.args.end(), args.begin(), args.end());
    // run_sync blocks until the asynchronous run_process settles.
    const auto outcome = testing_support::run_sync(fleet::run_process(std::move(command)));
    const auto* exited = std::get_if<fleet::Exited>(&outcome);
    // Any outcome other than Exited, or an Exited without a code, yields the default Finished.
    if (!exited || !exited->code) return {};
    return {*exited->code, exited->out, exited->err};
}

// Reads the whole file in binary mode. A missing file yields an empty string, because the stream
// reads nothing.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses the file as JSON lines, one value per line. A line that is not JSON throws, and a missing
// file gives an empty vector.
std::vector<json> lines_of(const fs::path& path) {
    std::vector<json> values;
    std::istringstream lines(read(path));
    for (std::string line; std::getline(lines, line);) values.push_back(json::parse(line));
    return values;
}

// Reads four bytes from at as an unsigned big-endian number. The cast to unsigned char stops high
// bytes from sign-extending. For example, bytes 00 00 00 28 give 40.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The length 8 is given explicitly, so every listed byte is kept even where one would end a C
// string. Tests compare the first eight bytes of written images to this value.
const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

// ---------------------------------------------------------------- processes

class Standins : public ::testing::Test {
protected:
    // The whole suite uses one temporary folder, so every test in it shares the same home, fleet
    // home and stored state.
    static void SetUpTestSuite() { dir_ = new e2e::TempDir(); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // The home lives in the suite's temp folder, and the fleet home is its .wendle folder. These
    // match the HOME and WENDLE_HOME passed to every program.
    static fs::path home() { return dir_->path() / "home"; }
    static fs::path fleet() { return home() / ".wendle"; }
    static std::map<std::string, std::string> env() {
        return {{"HOME", home().string()},
                {"WENDLE_HOME", fleet().string()},
                {"WENDLE_NODE", "e2e-node"},
                {"PATH", "/usr/bin:/bin"},
                {"LANG", "C.UTF-8"},
                {"WENDLE_STANDIN_RENDER_SECONDS", "0"}};
    }
    static Finished wendle(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
        return run(env(), WENDLE_STANDIN, std::move(args), std::move(input));
    }

    // The member is not declared inline, so it is defined below, outside the class.
    static e2e::TempDir* dir_;
};

// Stays null until SetUpTestSuite, and TearDownTestSuite resets it after deleting.
e2e::TempDir* Standins::dir_ = nullptr;

TEST_F(Standins, UnknownSubcommandsAreRefused) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string error;
    };
    // The expected messages stop partway through their lists, so only their opening is pinned.
    const Case cases[] = {
        {WENDLE_STANDIN, {"frobnicate"}, "wendle: unknown subcommand 'frobnicate' (one of: ledger, vault, cron, "},
        {WENDLE_STANDIN, {}, "wendle: a subcommand is required (one of: ledger, "},
        {WENDLE_STANDIN, {"cron", "explode", "x"}, "wendle cron: unknown subcommand 'explode' (one of: list, show, "},
        {WENDLE_STANDIN, {"lumafin", "project", "burn"}, "wendle lumafin project: unknown subcommand 'burn'"},
        {KINEMAT_STANDIN, {"teleport"}, "kinemat: unknown subcommand 'teleport' (one of: check, apps, "},
        {TRADE_STANDIN, {"yolo"}, "wendle-trade: unknown subcommand 'yolo' (one of: report, "},
    };
    // Each case must exit with code 2, print nothing on stdout, and start stderr with the given
    // text. rfind(prefix, 0) == 0 is a starts-with test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const Finished result = run(env(), c.program, c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(c.error, 0), 0u) << result.err;
    }
}

TEST_F(Standins, SchedulesAreRecordedAndChanged) {
    const Finished added = wendle({"cron", "add", "nightly", "--every", "@daily 03:00", "--task", "tidy the queue",
                                   "--node", "e2e-node", "--project", "", "--todo"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("added schedule 'nightly'"), std::string::npos);
    EXPECT_NE(added.out.find("no scheduler fires them"), std::string::npos);

    // Adding NIGHTLY after nightly must fail with code 1. Show Nightly below finds the same
    // schedule, so names match without regard to case.
    EXPECT_EQ(wendle({"cron", "add", "NIGHTLY", "--every", "@hourly", "--task", "t", "--node", "n"}).status, 1);
    const Finished bad = wendle({"cron", "add", "x", "--every", "sometimes", "--task", "t", "--node", "n"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("cannot read the expression 'sometimes'"), std::string::npos);

    const json listed = wendle({"cron", "list", "--json"}).answer();
    ASSERT_EQ(listed["schedules"].size(), 1u);
    EXPECT_EQ(listed["schedules"][0]["name"], "nightly");
    EXPECT_EQ(listed["schedules"][0]["state"], "armed");

    EXPECT_EQ(wendle({"cron", "pause", "nightly"}).out, "paused schedule 'nightly'\n");
    // --task - reads the task from stdin, so the stored task keeps its trailing newline: "new
    // task\n".
    EXPECT_EQ(wendle({"cron", "set", "nightly", "--task", "-", "--criteria", "queue empty"}, "new task\n").status, 0);
    const json shown = wendle({"cron", "show", "Nightly", "--json"}).answer();
    EXPECT_EQ(shown["paused"], true);
    EXPECT_EQ(shown["task"], "new task\n");
    EXPECT_EQ(shown["criteria"], "queue empty");
    EXPECT_EQ(shown["todo"], true);
    EXPECT_EQ(shown["project"], "");
    // A schedule that never fired gives an empty runs array, not a missing key.
    EXPECT_EQ(wendle({"cron", "runs", "nightly", "--limit", "5", "--json"}).answer()["runs"], json::array());

    EXPECT_EQ(wendle({"cron", "delete", "nightly"}).status, 0);
    const Finished gone = wendle({"cron", "show", "nightly", "--json"});
    EXPECT_EQ(gone.status, 1);
    // After delete, show exits with code 1 and this exact one-line message.
    EXPECT_EQ(gone.err, "no schedule matches 'nightly'\n");
}

TEST_F(Standins, ChatSendsAreRecordedNotDelivered) {
    const Finished sent = wendle({"whatsapp", "send", "+44 7700 900123", "hello there", "--provider", "web"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    // The send is recorded in the outbox but reported as NOT sent, and the record carries
    // delivered false.
    EXPECT_NE(sent.out.find("NOT sent"), std::string::npos);
    const auto outbox = lines_of(fleet() / "outbox" / "whatsapp.jsonl");
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0]["text"], "hello there");
    EXPECT_EQ(outbox[0]["delivered"], false);
    // stdout must begin with the record's id, which is checked by taking a prefix as long as that
    // id.
    EXPECT_EQ(sent.out.substr(0, outbox[0]["id"].get<std::string>().size()), outbox[0]["id"]);

    EXPECT_EQ(wendle({"telegram", "send", "bob", "hi"}).status, 1);  // neither a chat id nor @channel

    // Writes one valid inbox record and then a line that is not JSON. recent must skip the bad
    // line and print only the good record.
    fs::create_directories(fleet() / "inbox");
    std::ofstream(fleet() / "inbox" / "whatsapp.jsonl")
        << R"({"from":"+447700900999","text":"are you there?","at":"2000-01-01T00:00:00.000Z"})"
        << "\nnot json\n";
    const Finished recent = wendle({"whatsapp", "recent", "20", "--json"});
    // The record comes back with its keys reordered as at, from, text, so recent re-serialises
    // records instead of copying lines.
    EXPECT_EQ(recent.out, R"({"at":"2000-01-01T00:00:00.000Z","from":"+447700900999","text":"are you there?"})"
                          "\n");
    const Finished all = wendle({"whatsapp", "recent", "20", "--json", "--all"});
    // --all adds records marked own:true, which the plain call above left out.
    EXPECT_NE(all.out.find("\"own\":true"), std::string::npos);
    // Nothing to list: one record, the note, in place of messages.
    for (const auto& empty : {wendle({"whatsapp", "recent", "20", "--json", "--allowed"}),
                              wendle({"lark", "recent", "20", "--json"})}) {
        const json note = empty.answer();
        EXPECT_EQ(note.size(), 1u) << empty.out;
        EXPECT_NE(note.value("standin", "").find("listener runs on this machine"), std::string::npos) << empty.out;
    }
}

TEST_F(Standins, FleetMessagesArePeekedAndConsumed) {
    // Whitespace around the stdin text is trimmed, so the peek reads "check the queue". A message
    // of only spaces is refused with code 1.
    const Finished sent = wendle({"msg", "velmora", "--from", "ops"}, "  check the queue  \n");
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(wendle({"msg", "velmora"}, "   ").status, 1);
    // "*" reaches every agent, which is why velmora's inbox holds two messages.
    EXPECT_EQ(wendle({"msg", "*"}, "everyone").status, 0);

    // Velmora finds velmora's messages, so agent names match without regard to case. --peek leaves
    // them unread, so the next non-peek read still returns both.
    const json peeked = wendle({"inbox", "--json", "--peek", "--agent", "Velmora"}).answer();
    ASSERT_EQ(peeked["messages"].size(), 2u);
    EXPECT_EQ(peeked["messages"][0]["text"], "check the queue");
    EXPECT_EQ(peeked["messages"][0]["from"], "ops");
    EXPECT_EQ(wendle({"inbox", "--json", "--agent", "velmora"}).answer()["messages"].size(), 2u);
    EXPECT_EQ(wendle({"inbox", "--json"}).answer()["messages"].size(), 0u);
    // --all --peek lists read messages too. The second one is marked read by the non-peek read
    // above.
    const json all = wendle({"inbox", "--json", "--all", "--peek"}).answer();
    ASSERT_EQ(all["messages"].size(), 2u);
    EXPECT_EQ(all["messages"][1]["read"], true);
}

TEST_F(Standins, KnowledgeIsWrittenReadAndSearched) {
    const Finished noted = wendle({"project", "note", "--project", "garden", "Orders sync through the ledger"});
    ASSERT_EQ(noted.status, 0) << noted.err;
    // The note is appended to the project's overview.md under the fleet home, and stdout names
    // that path after the arrow.
    EXPECT_EQ(noted.out, "noted → " + (fleet() / "projects/garden/overview.md").string() + "\n");
    EXPECT_NE(wendle({"project", "overview", "--project", "garden"}).out.find("Orders sync through the ledger"),
              std::string::npos);
    // A project name with a parent-folder step is refused. An overview of a project that has no
    // notes fails.
    EXPECT_EQ(wendle({"project", "note", "--project", "../etc", "x"}).status, 1);
    EXPECT_EQ(wendle({"project", "overview", "--project", "nowhere"}).status, 1);

    // The first save creates the topic. A second save to the same topic appends an "## Update "
    // section instead of replacing it. A name with spaces and capitals is refused.
    ASSERT_EQ(wendle({"research", "save", "fts-ranking", "-"}, "# FTS ranking\n\nBM25 weighs rare words up.\n").status,
              0);
    const Finished again = wendle({"research", "save", "fts-ranking", "-"}, "Prefix queries need an index.\n");
    EXPECT_NE(again.out.find("appended an update"), std::string::npos);
    EXPECT_NE(wendle({"research", "read", "fts-ranking"}).out.find("## Update "), std::string::npos);
    EXPECT_NE(wendle({"research", "list"}).out.find("fts-ranking"), std::string::npos);
    EXPECT_EQ(wendle({"research", "save", "Not A Slug", "-"}, "x").status, 1);

    // --from - reads the outline from stdin, and two-space indents make marketing and build
    // children of launch. The title "Launch plan" becomes the name launch-plan. The file holds a
    // mindmap whose root is written root)launch(.
    const Finished drawn = wendle({"brainstorm", "new", "Launch plan", "--project", "garden", "--from", "-", "--json"},
                                  "- launch\n  - marketing\n  - build\n");
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const json made = drawn.answer();
    EXPECT_EQ(made["name"], "launch-plan");
    EXPECT_NE(read(made["path"].get<std::string>()).find("mindmap\n  root)launch(\n    marketing\n"),
              std::string::npos);
    // --under Marketing finds the node marketing, so node names match without regard to case. An
    // unknown parent fails with code 1 and adds nothing.
    const Finished grown = wendle({"brainstorm", "grow", "launch", "--project", "garden", "--under", "Marketing",
                                   "--add", "posters", "--add", "radio spots"});
    EXPECT_EQ(grown.status, 0) << grown.err;
    const Finished refused =
        wendle({"brainstorm", "grow", "launch", "--project", "garden", "--under", "sales", "--add", "x"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("nothing was added"), std::string::npos);

    // ledger is found in the garden overview and posters in the grown brainstorm. The two hits
    // therefore span the kinds overview and brainstorm, and each hit carries its text.
    const json found = wendle({"search", "ledger", "posters", "--json", "-n", "5"}).answer();
    ASSERT_EQ(found["hits"].size(), 2u);
    std::set<std::string> kinds;
    for (const json& hit : found["hits"]) {
        kinds.insert(hit["kind"].get<std::string>());
        EXPECT_TRUE(hit["text"].is_string());
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"overview", "brainstorm"}));
    const json research =
        wendle({"search", "bm25", "prefix queries", "--json", "-n", "5", "--kind", "research"}).answer();
    ASSERT_EQ(research["hits"].size(), 2u);  // the topic's first part and its update section
    // The research topic was saved without a project, so filtering to garden leaves no bm25 hits.
    EXPECT_TRUE(wendle({"search", "bm25", "--json", "-n", "5", "--project", "garden"}).answer()["hits"].empty());
    // A misspelt term still finds the ledger note unless --exact turns off close matching.
    EXPECT_EQ(wendle({"search", "leddger", "--json", "-n", "5"}).answer()["hits"].size(), 1u);
    EXPECT_TRUE(wendle({"search", "leddger", "--json", "-n", "5", "--exact"}).answer()["hits"].empty());
    // The note is recent, so --since 1h keeps it. An unknown --kind is refused with code 2, the
    // same code as an unknown subcommand.
    EXPECT_EQ(wendle({"search", "ledger", "--json", "-n", "5", "--since", "1h"}).answer()["hits"].size(), 1u);
    EXPECT_EQ(wendle({"search", "ledger", "--json", "--kind", "memo"}).status, 2);
}

TEST_F(Standins, LaunchesAreRecordedAndNeverStarted) {
    // launch records a session but answers started false. A relative --cwd is refused with code 1.
    const Finished launched = wendle({"launch", "--cwd", dir_->path().string(), "--brief", "tidy up", "--json"});
    ASSERT_EQ(launched.status, 0) << launched.err;
    EXPECT_EQ(launched.answer()["started"], false);
    EXPECT_EQ(wendle({"launch", "--cwd", "relative", "--brief", "b", "--json"}).status, 1);
    // The default list leaves out never-started sessions. --all includes them, with the node taken
    // from WENDLE_NODE.
    EXPECT_EQ(wendle({"sessions", "--json"}).answer(), json::array());
    const json all = wendle({"sessions", "--all", "--json"}).answer();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["status"], "never-started");
    EXPECT_EQ(all[0]["node"], "e2e-node");

    // register adds velmora to the roster with no live pane. Sending to it then fails with empty
    // stdout but still appends one line to the wez outbox.
    EXPECT_EQ(wendle({"wez", "register", "velmora"}).status, 0);
    const json roster = json::parse(wendle({"wez", "roster"}).out);
    ASSERT_EQ(roster["agents"].size(), 1u);
    EXPECT_EQ(roster["agents"][0]["paneAlive"], false);
    const Finished typed = wendle({"wez", "send", "velmora", "hello"});
    EXPECT_EQ(typed.status, 1);
    EXPECT_EQ(typed.out, "");
    EXPECT_EQ(lines_of(fleet() / "outbox" / "wez.jsonl").size(), 1u);
}

TEST_F(Standins, MediaAreStandInPlaceholders) {
    // Placeholders are real files. Each image path is absolute and contains standin-, and each
    // file starts with the eight-byte signature. Speech starts with RIFF. Kind is case-sensitive,
    // so Image is refused with code 2.
    const json generated =
        wendle({"vexa", "media", "new", "a cat", "--kind", "image", "--json", "--count", "2"}).answer();
    EXPECT_NE(generated["standin"].get<std::string>().find("nothing was generated"), std::string::npos);
    const json& images = generated["files"];
    ASSERT_EQ(images.size(), 2u);
    for (const json& path : images) {
        EXPECT_TRUE(fs::path(path.get<std::string>()).is_absolute());
        EXPECT_NE(path.get<std::string>().find("standin-"), std::string::npos);
        EXPECT_EQ(read(path.get<std::string>()).substr(0, 8), png_signature);
    }
    const json speech = wendle({"vexa", "media", "new", "hello", "--kind", "speech", "--json"}).answer()["files"];
    ASSERT_EQ(speech.size(), 1u);
    EXPECT_EQ(read(speech[0].get<std::string>()).substr(0, 4), "RIFF");
    EXPECT_EQ(wendle({"vexa", "media", "new", "x", "--kind", "Image", "--json"}).status, 2);

    // A video task starts PENDING, and polling its id reports SUCCEEDED with a file on disk. An
    // unknown task id fails with code 1.
    const json task = wendle({"qwencloud", "video", "a river", "--json"}).answer();
    EXPECT_EQ(task["task_status"], "PENDING");
    const json polled = wendle({"qwencloud", "task", task["task_id"].get<std::string>(), "--json"}).answer();
    EXPECT_EQ(polled["task_status"], "SUCCEEDED");
    EXPECT_TRUE(fs::exists(polled["paths"][0].get<std::string>()));
    EXPECT_EQ(wendle({"qwencloud", "task", "standin-task-nope", "--json"}).status, 1);

    const std::string storyboard = R"({"title":"Launch","aspect":"9:16","shots":[{"shot_id":"s1"}]})";
    const json saved = wendle({"lumafin", "project", "save", "-", "--name", "Launch", "--json"}, storyboard).answer();
    EXPECT_EQ(saved["created"], true);
    // Saving under launch after Launch updates the same project: created is false and the id is
    // unchanged, so names match without regard to case.
    const json resaved = wendle({"lumafin", "project", "save", "-", "--name", "launch", "--json"}, storyboard).answer();
    EXPECT_EQ(resaved["created"], false);
    EXPECT_EQ(resaved["id"], saved["id"]);
    // Rendering by name writes a placeholder file and stores its path as the project's
    // last_render. The list reports one shot, taken from the storyboard.
    const json rendered = wendle({"lumafin", "render", "--project", "Launch", "--json"}).answer();
    EXPECT_NE(read(rendered["path"].get<std::string>()).find("stand-in placeholder"), std::string::npos);
    const json projects = wendle({"lumafin", "project", "list", "--json"}).answer();
    ASSERT_EQ(projects["projects"].size(), 1u);
    EXPECT_EQ(projects["projects"][0]["shots"], 1);
    EXPECT_EQ(projects["projects"][0]["last_render"], rendered["path"]);
}

// A composition needs every source on disk, as an edit does; a render says
// how long it took, as long as WENDLE_STANDIN_RENDER_SECONDS says.
TEST_F(Standins, LumafinComposesWhatExistsAndSaysHowLongARenderTook) {
    // The clip is a real file, so "every source there" composes. The /nowhere paths are expected
    // not to exist.
    const fs::path clip = dir_->path() / "clip.mov";
    std::ofstream(clip) << "a clip";
    const json there = {{"filePath", clip.string()}};
    const json gone_clip = {{"filePath", "/nowhere/b.mov"}}, gone_voice = {{"filePath", "/nowhere/v.wav"}};
    struct Composition {
        const char* name;
        json timeline;
        std::string refusal;  // empty: composed
    };
    // Clips and audio tracks are numbered from 1 in timeline order, so a missing second entry is
    // reported as clip 2.
    const Composition compositions[] = {
        {"every source there", {{"clips", {there}}, {"audioTracks", {there}}}, ""},
        {"a missing clip", {{"clips", {there, gone_clip}}}, "no file at '/nowhere/b.mov' (clip 2)"},
        {"a clip without a file", {{"clips", {{{"durationMs", 3000}}}}}, "clip 1 has no filePath"},
        {"a missing audio track", {{"clips", {there}}, {"audioTracks", {gone_voice}}},
         "no file at '/nowhere/v.wav' (audio track 1)"},
    };
    for (const auto& c : compositions) {
        SCOPED_TRACE(c.name);
        // The timeline goes to stdin as JSON text. A refusal prints only on stderr, prefixed with
        // the subcommand, and exits with code 1.
        const Finished composed = wendle({"lumafin", "compose", "-", "--json"}, c.timeline.dump());
        if (c.refusal.empty()) {
            ASSERT_EQ(composed.status, 0) << composed.err;
            EXPECT_TRUE(fs::exists(composed.answer()["path"].get<std::string>()));
            continue;
        }
        EXPECT_EQ(composed.status, 1);
        EXPECT_EQ(composed.out, "");
        EXPECT_EQ(composed.err, "wendle lumafin compose: " + c.refusal + "\n");
    }

    struct Render {
        const char* seconds;
        std::string took, refusal;
    };
    // Render seconds must be a whole number from 0 to 600. "soon" and "601" get the same message,
    // each naming its own value. "0" succeeds, and took starts with the pinned text.
    const Render renders[] = {
        {"0", "rendered in 0 s: the stand-in waits this long so that a long call is seen", ""},
        {"soon", "", "WENDLE_STANDIN_RENDER_SECONDS must be whole seconds from 0 to 600, not 'soon'"},
        {"601", "", "WENDLE_STANDIN_RENDER_SECONDS must be whole seconds from 0 to 600, not '601'"},
    };
    for (const auto& r : renders) {
        SCOPED_TRACE(r.seconds);
        // Copies the suite's environment and overrides only the render seconds for this run.
        auto with = env();
        with["WENDLE_STANDIN_RENDER_SECONDS"] = r.seconds;
        const Finished rendered = run(with, WENDLE_STANDIN, {"lumafin", "render", "-", "--json"}, R"({"shots":[]})");
        if (!r.refusal.empty()) {
            EXPECT_EQ(rendered.status, 1);
            EXPECT_EQ(rendered.err, "wendle lumafin render: " + r.refusal + "\n");
            continue;
        }
        ASSERT_EQ(rendered.status, 0) << rendered.err;
        const json answer = rendered.answer();
        EXPECT_EQ(answer["took"].get<std::string>().rfind(r.took, 0), 0u) << answer.dump();
        EXPECT_TRUE(fs::exists(answer["path"].get<std::string>()));
    }
}

TEST_F(Standins, KinematShootsPlaceholdersAndRefusesActs) {
    // The test never creates the shots folder, yet the screenshot must succeed and report this
    // exact path.
    const fs::path shot = dir_->path() / "shots" / "shot.png";
    const Finished taken =
        run(env(), KINEMAT_STANDIN, {"screenshot", "--region", "10,10,40,30", "--out", shot.string()});
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.answer()["path"], shot.string());
    const std::string png = read(shot);
    EXPECT_EQ(png.substr(0, 8), png_signature);
    // Bytes 12 to 15 must read IHDR, and the big-endian numbers at 16 and 20 are the image's width
    // and height. Region 10,10,40,30 gives 40 and 30, so its last two numbers set the size.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 40u);
    EXPECT_EQ(be32(png, 20), 30u);
    // Without --out the shot stays under the fleet home.
    const Finished unnamed = run(env(), KINEMAT_STANDIN, {"screenshot"});
    ASSERT_EQ(unnamed.status, 0) << unnamed.err;
    // Without --out the shot goes to kinemat/kinemat-shot.png under the fleet home.
    EXPECT_EQ(unnamed.answer()["path"], (fleet() / "kinemat" / "kinemat-shot.png").string());
    EXPECT_EQ(read(fleet() / "kinemat" / "kinemat-shot.png").substr(0, 8), png_signature);

    // check reports accessibility as false. The click, type and wait acts each fail with code 1
    // and a message about having no macOS GUI.
    EXPECT_EQ(json::parse(run(env(), KINEMAT_STANDIN, {"check"}).out)["accessibility"], false);
    for (const std::vector<std::string>& act : {std::vector<std::string>{"click", "--id", "OK"},
                                                {"type", "hello"},
                                                {"wait", "--stable"}}) {
        const Finished refused = run(env(), KINEMAT_STANDIN, act);
        EXPECT_EQ(refused.status, 1) << act[0];
        EXPECT_NE(refused.err.find("no macOS GUI"), std::string::npos) << act[0];
    }
    // The browser DOM subcommand has no Safari here; it says how to reach Chromium.
    const Finished dom = run(env(), KINEMAT_STANDIN, {"dom", "click", "--text", "Buy"});
    EXPECT_EQ(dom.status, 1);
    EXPECT_NE(dom.err.find("pass --cdp (cdp:true)"), std::string::npos) << dom.err;
}

// Like the server, the stand-in writes a screenshot only over an earlier one
// or to a new file, never over the server's own files.
TEST_F(Standins, KinematScreenshotKeepsTheServersFiles) {
    // ledger init creates ledger.db under the fleet home, one of the files a screenshot must never
    // overwrite.
    ASSERT_EQ(wendle({"ledger", "init"}).status, 0);
    const fs::path ledger = fleet() / "ledger.db";
    const fs::path notes = dir_->path() / "notes.txt";
    std::ofstream(notes) << "not an image";
    const fs::path shot = dir_->path() / "again.png";
    // A first screenshot makes the target hold an earlier image, which the first case may then
    // replace.
    ASSERT_EQ(run(env(), KINEMAT_STANDIN, {"screenshot", "--out", shot.string()}).status, 0);
    const std::string ledger_before = read(ledger);

    // Each case pairs an --out target with the expected tail of its refusal. An empty reason means
    // the write must succeed.
    const std::pair<fs::path, std::string> cases[] = {
        {shot, ""},  // an earlier screenshot is replaced
        {ledger, "' is the work ledger; screenshots never write over the server's own files"},
        {fleet() / "var" / "fs-audit.log", "' lies in the fleet home's var folder; screenshots never write over"},
        {notes, "' exists and is not a PNG; a screenshot replaces only an earlier one"},
    };
    for (const auto& [out, reason] : cases) {
        SCOPED_TRACE(out.string());
        const Finished taken = run(env(), KINEMAT_STANDIN, {"screenshot", "--out", out.string()});
        if (reason.empty()) {
            EXPECT_EQ(taken.status, 0) << taken.err;
            continue;
        }
        EXPECT_EQ(taken.status, 1);
        // Every refusal starts with the subcommand, the quoted path and "refused: '", followed by
        // the reason.
        const std::string prefix = "kinemat screenshot: --out '" + out.string() + "' refused: '";
        EXPECT_EQ(taken.err.rfind(prefix, 0), 0u) << taken.err;
        EXPECT_NE(taken.err.find(reason), std::string::npos) << taken.err;
    }
    // The protected files must be unchanged byte for byte, and the var log must never have been
    // created.
    EXPECT_EQ(read(ledger), ledger_before);
    EXPECT_EQ(read(notes), "not an image");
    EXPECT_FALSE(fs::exists(fleet() / "var" / "fs-audit.log"));
}

TEST_F(Standins, TradeProposalsAreJudgedAndNeverSent) {
    const auto trade = [](std::vector<std::string> args) { return run(env(), TRADE_STANDIN, std::move(args)); };
    EXPECT_EQ(trade({"check", "--symbol", "SPY", "--notional", "50", "--json"}).answer()["posture"], "allow");
    // An ask with only --qty and no --notional is denied under rule no-notional. The report then
    // counts one denial and lists the proposer given in --by.
    const json asked = trade({"ask", "--symbol", "SPY", "--qty", "10", "--by", "mcp:trader", "--json"}).answer();
    EXPECT_EQ(asked["outcome"], "denied");
    EXPECT_EQ(asked["rule"], "no-notional");
    const json report = trade({"report", "--json"}).answer();
    EXPECT_EQ(report["proposals"]["denied"], 1);
    EXPECT_EQ(report["by_proposer"][0]["proposer"], "mcp:trader");
    // A quantity wrapped in quote characters is not a number, and check refuses it with code 1.
    EXPECT_EQ(trade({"check", "--symbol", "SPY", "--qty", "\"10\"", "--json"}).status, 1);

    // An empty diary's read starts with "(the diary is empty". A new entry reads back prefixed
    // with its tag in brackets, and a call with a tag but no text fails.
    EXPECT_EQ(trade({"diary", "--read", "20"}).out.rfind("(the diary is empty", 0), 0u);
    EXPECT_EQ(trade({"diary", "looked at SPY, did nothing", "--tag", "mcp"}).status, 0);
    EXPECT_NE(trade({"diary", "--read", "20"}).out.find("[mcp] looked at SPY, did nothing"), std::string::npos);
    EXPECT_EQ(trade({"diary", "--tag", "mcp"}).status, 1);
    // An option's value is taken as it is, whatever it begins with.
    EXPECT_EQ(trade({"diary", "checked the tags", "--tag", "--x"}).status, 0);
    EXPECT_NE(trade({"diary", "--read", "20"}).out.find("[--x] checked the tags"), std::string::npos);
    // close is expected to fail with code 1 here.
    EXPECT_EQ(trade({"close", "--id", "ord-1", "--pnl", "12.5"}).status, 1);
}

// ------------------------------------------------------------ via the server

class StandinsThroughServer : public e2e::SharedServer<StandinsThroughServer> {
public:  // read by the shared base
    // Renders answer at once here.
    static e2e::Server::Options options() { return {{{"WENDLE_STANDIN_RENDER_SECONDS", "0"}}}; }
    static void prepare(e2e::Server& server) {
        fs::create_directories(server.stub_dir());
        for (const char* program : {WENDLE_STANDIN, KINEMAT_STANDIN, TRADE_STANDIN}) {
            fs::create_symlink(program, server.stub_dir() / fs::path(program).filename());
        }
    }

protected:
    // A stand-in run as the server would run it, with the server's environment.
    static Finished standin(const char* program, std::vector<std::string> args) {
        // server_env gives the environment the server runs with. WENDLE_NODE is added so answers
        // carry e2e-node.
        auto env = e2e::server_env(server().root(), server().port());
        env["WENDLE_NODE"] = "e2e-node";
        return run(env, program, std::move(args));
    }
};

TEST_F(StandinsThroughServer, LedgerInitMakesTheWorkToolsAnswer) {
    const Finished init = standin(WENDLE_STANDIN, {"ledger", "init"});
    ASSERT_EQ(init.status, 0) << init.err;
    // init lists the tables it made and the node. A second init also exits with code 0.
    EXPECT_EQ(init.out, "ledger ready: " + (server().fleet_home() / "ledger.db").string() +
                            " (project_goals, project_todos, sessions, federation_identity; node 'e2e-node')\n");
    EXPECT_EQ(standin(WENDLE_STANDIN, {"ledger", "init"}).status, 0);  // twice changes nothing

    const auto listed = server().call("project_list", json::object());
    EXPECT_FALSE(listed.is_error);
    // A fresh ledger makes project_list answer with an empty JSON array.
    EXPECT_EQ(listed.text, "[]");
    const auto filed =
        server().call("work_file", {{"project_key", "-srv-garden"}, {"kind", "goal"}, {"text", "Ship it"}});
    ASSERT_FALSE(filed.is_error) << filed.text;
    const auto list = server().call("work_list", {{"project_key", "-srv-garden"}});
    ASSERT_FALSE(list.is_error) << list.text;
    const json work = json::parse(list.text);
    ASSERT_EQ(work["goals"].size(), 1u);
    const auto report = server().call("work_report", {{"ref", work["goals"][0]["ref"]}});
    ASSERT_FALSE(report.is_error) << report.text;
    // The goal's origin_host is the node the ledger was initialised with.
    EXPECT_EQ(json::parse(report.text)["origin_host"], "e2e-node");
}

TEST_F(StandinsThroughServer, VaultIndexFeedsVaultSearch) {
    // Two notes, one nested two folders deep. vault index must count both.
    const fs::path vault = server().fleet_home() / "vault";
    fs::create_directories(vault / "Wiki/Concepts");
    std::ofstream(vault / "Wiki/Concepts/ledger.md")
        << "Intro line\n\n## The ledger\n\nClaims federate between nodes.\n";
    std::ofstream(vault / "Inbox.md") << "# Inbox\n\nBuy seeds.\n";
    const Finished indexed = standin(WENDLE_STANDIN, {"vault", "index"});
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    EXPECT_EQ(indexed.out.rfind("indexed 2 notes", 0), 0u);

    const auto found = server().call("vault_search", {{"query", "federate"}});
    ASSERT_FALSE(found.is_error) << found.text;
    const json hits = json::parse(found.text);
    ASSERT_EQ(hits.size(), 1u);
    // path is relative to the vault, and folder is its parent.
    EXPECT_EQ(hits[0]["path"], "Wiki/Concepts/ledger.md");
    EXPECT_EQ(hits[0]["folder"], "Wiki/Concepts");
    EXPECT_EQ(hits[0]["title"], "The ledger");  // the first heading, whatever its level
    const auto note = server().call("vault_read", {{"path", hits[0]["path"]}});
    // vault_read returns the note's contents unchanged.
    EXPECT_EQ(note.text, "Intro line\n\n## The ledger\n\nClaims federate between nodes.\n");
}

TEST_F(StandinsThroughServer, AgentToolsGetHonestAnswers) {
    const auto sessions = server().call("sessions", json::object());
    EXPECT_FALSE(sessions.is_error) << sessions.text;
    // The suite's fleet home starts with no sessions. agent_launch answers started false instead
    // of failing.
    EXPECT_EQ(sessions.text, "[]");
    const auto launched = server().call("agent_launch", {{"cwd", server().root().string()}, {"brief", "tidy"}});
    ASSERT_FALSE(launched.is_error) << launched.text;
    EXPECT_EQ(json::parse(launched.text)["started"], false);
}

// A session the dispatcher records bears its claim's time, not the time the
// dispatcher started.
TEST_F(StandinsThroughServer, DispatchedSessionsBearTheirClaimsTime) {
    ASSERT_EQ(standin(WENDLE_STANDIN, {"ledger", "init"}).status, 0);
    {
        // The goal is written straight into the ledger with target_host e2e-node, so a dispatcher
        // run as that node claims it. The inner block ends the connection's scope before dispatch
        // runs.
        auto ledger = sqlite::Connection::open((server().fleet_home() / "ledger.db").string(), sqlite::read_write);
        ASSERT_TRUE(ledger) << ledger.error();
        ASSERT_TRUE(ledger->exec(
            "INSERT INTO project_goals (id, project_key, text, done, status, sort, created_at, target_host) "
            "VALUES ('D15A7C00-0000-4000-8000-000000000001', '-srv-dispatch', 'Draw it', 0, 'open', 0, 1, "
            "'e2e-node')"));
    }
    const Finished dispatched = standin(WENDLE_STANDIN, {"dispatch", "--json"});
    ASSERT_EQ(dispatched.status, 0) << dispatched.err;
    // Exactly one claim is expected, and its ref is the key for the report and the session lookup.
    const json claimed = dispatched.answer()["claimed"];
    ASSERT_EQ(claimed.size(), 1u) << dispatched.out;
    const std::string ref = claimed[0]["ref"];

    const json report = json::parse(server().call("work_report", {{"ref", ref}}).text);
    ASSERT_TRUE(report["claimed_at"].is_string()) << report.dump();
    std::vector<json> recorded;
    // sessions.jsonl holds one record per line. Only the record for this goal is kept, and its at
    // must equal the report's claimed_at.
    for (json& session : lines_of(server().fleet_home() / "agents" / "sessions.jsonl")) {
        if (session.value("goal", "") == ref) recorded.push_back(std::move(session));
    }
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["at"], report["claimed_at"]);
}

// A fleet message filed after a run was killed in the middle of an append
// (a torn last line in the drop) is listed like any other.
TEST_F(StandinsThroughServer, MessageFiledAfterATornAppendIsListed) {
    const fs::path drop = server().fleet_home() / "messages" / "fleet.jsonl";
    fs::create_directories(drop.parent_path());
    // The second line stops mid-key with no newline, as an append killed partway would leave it.
    std::ofstream(drop, std::ios::binary) << R"({"id":"msg-whole","to":"ops","text":"before"})" << "\n"
                                          << R"({"id":"msg-torn","to":"ops","te)";
    const auto filed = server().call("fleet_msg", {{"to", "ops"}, {"text", "after the tear"}});
    ASSERT_FALSE(filed.is_error) << filed.text;
    EXPECT_EQ(filed.text.rfind("filed msg-", 0), 0u) << filed.text;
    const auto listed = server().call("fleet_inbox", {{"agent", "ops"}});
    ASSERT_FALSE(listed.is_error) << listed.text;
    std::vector<std::string> texts;
    const json inbox = json::parse(listed.text);
    for (const json& message : inbox["messages"]) texts.push_back(message["text"]);
    // The whole message and the new one come back in filing order, and the torn record is not
    // among them.
    EXPECT_EQ(texts, (std::vector<std::string>{"before", "after the tear"}));
}

// Calls of one stand-in store at once through the server, whose threads run
// them side by side.
class StandinStoreConcurrency : public StandinsThroughServer {};

// A render of a saved project beside a save of it: the project holds the
// save afterwards, every round.
TEST_F(StandinStoreConcurrency, RenderBesideSaveKeepsEverySave) {
    // The project is saved once before the rounds, so every render has a project to render.
    const json first = {{"title", "Launch"}, {"round", -1}};
    ASSERT_FALSE(server().call("lumafin_project_save", {{"name", "Launch"}, {"storyboard", first}}).is_error);
    const fs::path projects = server().fleet_home() / "lumafin" / "projects";
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const json storyboard = {{"title", "Launch"}, {"round", round}};
        e2e::CallResult saved, rendered;
        const json save_args = {{"name", "Launch"}, {"storyboard", storyboard}};
        // The save and the render run on two threads at the same time, and both are joined before
        // any check.
        std::thread save([&] { saved = server().call("lumafin_project_save", save_args); });
        std::thread render([&] { rendered = server().call("lumafin_render", {{"project", "Launch"}}); });
        save.join();
        render.join();
        ASSERT_FALSE(saved.is_error) << saved.text;
        ASSERT_FALSE(rendered.is_error) << rendered.text;
        // Only .json files in the projects folder are read. Exactly one must exist, holding this
        // round's storyboard and, as last_render, the path the concurrent render returned.
        std::vector<json> stored;
        for (const auto& item : fs::directory_iterator(projects)) {
            if (item.path().extension() == ".json") stored.push_back(json::parse(read(item.path())));
        }
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["storyboard"], storyboard);
        EXPECT_EQ(stored[0]["last_render"], json::parse(rendered.text)["path"]);
    }
}

// Fifty brainstorms on one title from ten clients at once: each answers with
// a file of its own, and all fifty are on disk.
TEST_F(StandinStoreConcurrency, FiftyBrainstormsOnOneTitleEachGetAFile) {
    // Ten threads each make five calls, fifty in all.
    constexpr int clients = 10, each = 5;
    // Each thread pushes only into its own vector, so the answers need no lock.
    std::vector<std::vector<e2e::CallResult>> answers(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // c is captured by value so each thread keeps its own index; everything else is captured
        // by reference.
        threads.emplace_back([&, c] {
            for (int n = 0; n < each; ++n) {
                answers[c].push_back(server().call(
                    "brainstorm_new",
                    {{"project", "garden"}, {"title", "Spring plan"}, {"outline", "- spring\n  - seeds\n  - beds"}}));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> paths;
    for (const auto& client : answers) {
        for (const auto& answer : client) {
            EXPECT_FALSE(answer.is_error) << answer.text;
            if (!answer.is_error) paths.insert(json::parse(answer.text)["path"].get<std::string>());
        }
    }
    // Fifty distinct paths means no two calls answered with the same file.
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(clients * each));
    // Each file must begin with the brainstorm line that names the title.
    for (const std::string& path : paths) EXPECT_EQ(read(path).rfind("%% brainstorm: Spring plan\n", 0), 0u) << path;
    std::size_t on_disk = 0;
    // The bool from the extension test adds 0 or 1, so on_disk counts .mmd files. Fifty shows no
    // call overwrote another's file.
    for (const auto& item : fs::directory_iterator(server().fleet_home() / "projects" / "garden" / "brainstorms")) {
        on_disk += item.path().extension() == ".mmd";
    }
    EXPECT_EQ(on_disk, static_cast<std::size_t>(clients * each));
}

}  // namespace
