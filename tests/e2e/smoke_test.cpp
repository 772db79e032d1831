// Every tool, once, through the real binary against the stand-ins and a demo
// home seeded by the run command's own script: each answers with a result
// (never a protocol error), and the demo's useful calls answer with the
// seeded data.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>

#include "e2e/catalogue_names.hpp"
#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"

namespace e2e {
namespace {

fs::path build_dir() { return fs::path(WENDLE_STANDIN).parent_path(); }

// A project folder outside /tmp: folders there count as scratch and are left
// out of the project list.
class ProjectDir {
public:
    // mkdtemp needs a writable array, because it rewrites the trailing XXXXXX in place with a
    // unique suffix and creates the folder. That is why the pattern is a local char array and not
    // a string literal.
    ProjectDir() {
        char pattern[] = "/var/tmp/velmora-smoke-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    // The error_code overload is used, so a failed removal is ignored and nothing throws during
    // suite teardown.
    ~ProjectDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs the run command's seeding into the server's home, as `make run` does.
int seed(const Server& server, const fs::path& project) {
    // Builds one shell line. env -u drops WENDLE_HOME from what the script inherits. The two
    // VELMORA_DEMO_ variables point it at the server's home and the project folder. The build
    // folder and --seed-only are passed as its arguments. Each path is wrapped in single quotes,
    // so spaces survive the shell. VELMORA_SOURCE_DIR is a string literal that the compiler joins
    // with its neighbours.
    const std::string command = "env -u WENDLE_HOME VELMORA_DEMO_HOME='" + server.home().string() +
                                "' VELMORA_DEMO_PROJECT='" + project.string() + "' '" VELMORA_SOURCE_DIR
                                "/scripts/demo.sh' '" + build_dir().string() + "' --seed-only >/dev/null";
    // std::system returns the shell's wait status, so 0 means the script exited with code 0.
    // prepare asserts exactly that.
    return std::system(command.c_str());
}

// The shared base calls options, prepare and finish through its Suite parameter. These public
// statics therefore replace the base's empty defaults for this suite.
class Smoke : public SharedServer<Smoke> {
public:  // read by the shared base
    // SetUpTestSuite calls options before it builds the server. The project folder therefore
    // exists before the server starts and before prepare seeds it. The two variables give the
    // server the trader role and turn agent_send on.
    static Server::Options options() {
        project_ = new ProjectDir();
        return Server::Options{{{"WENDLE_TRADE_MCP_ROLE", "trader"}, {"WENDLE_MCP_AGENT_SEND", "on"}}};
    }
    // ASSERT_EQ in a void function returns at once on failure, so the symlinks are not made when
    // seeding fails. The links put the build folder's wendle and wendle-trade into the server's
    // stub folder.
    static void prepare(Server& server) {
        ASSERT_EQ(seed(server, project_->path()), 0);
        // The agent tools and the trade tool find their programs on PATH.
        for (const char* program : {"wendle", "wendle-trade"})
            fs::create_symlink(build_dir() / program, server.stub_dir() / program);
    }
    // finish runs after the base has deleted the server, so the project folder outlives every call
    // that could read it.
    static void finish() {
        delete project_;
        project_ = nullptr;
    }

protected:
    // The project key passed to the tools is the folder's last component, which is the name
    // mkdtemp generated.
    static std::string project_name() { return project_->path().filename().string(); }

    // Owned raw pointer, created in options and deleted in finish; it is null outside a running
    // suite.
    static inline ProjectDir* project_ = nullptr;
};

// Arguments that reach each tool's program (or its own code) for tools that
// need some; the others are called with none.
json arguments_for(const std::string& tool, const std::string& project, const fs::path& home) {
    // fs_read, fs_list and lumafin_import all point under the home's shared folder, and the reads
    // use README.txt inside it.
    const std::string shared = (home / "shared").string();
    // Maps a tool name to the arguments it is called with. Refs like FP- and ids like none name
    // nothing real, so those tools are expected to answer with a failure result, not a protocol
    // error. cron_set through cron_rm name the schedule smoke that cron_add creates. Their outcome
    // therefore depends on the order of tools/list, and none of them is in the must-succeed list.
    const std::map<std::string, json> table{
        {"work_list", {{"project_key", project}}},
        {"work_file", {{"project_key", project}, {"kind", "todo"}, {"text", "smoke test todo"}}},
        {"work_claim", {{"ref", "FP-"}}},
        {"work_done", {{"ref", "FP-"}}},
        {"work_report", {{"ref", "FP-"}}},
        {"vault_search", {{"query", "ledger"}}},
        {"vault_read", {{"path", "howto/getting-started.md"}}},
        {"project_note", {{"project", project}, {"text", "smoke test fact"}}},
        {"project_brief", {{"project", project}}},
        {"project_tree", {{"project", project}}},
        {"project_files", {{"project", project}, {"paths", {"README.md"}}}},
        {"fs_read", {{"path", shared + "/README.txt"}}},
        {"fs_list", {{"path", shared}}},
        {"research_save", {{"topic", "smoke"}, {"content", "# Smoke\n\nfound\n"}}},
        {"knowledge_search", {{"query", "stand-in"}}},
        {"brainstorm_new", {{"project", project}, {"title", "Smoke ideas"}, {"outline", "root\n  child"}}},
        {"brainstorm_grow", {{"project", project}, {"name", "smoke"}, {"under", "child"}, {"add", {"grandchild"}}}},
        {"vexa_generate", {{"prompt", "a lighthouse"}}},
        {"qwencloud_image", {{"prompt", "a lighthouse"}}},
        {"qwencloud_video", {{"prompt", "a lighthouse"}}},
        {"qwencloud_speech", {{"text", "hello"}}},
        {"qwencloud_task", {{"task_id", "none"}}},
        {"cron_show", {{"schedule", "nightly-digest"}}},
        {"cron_runs", {{"schedule", "nightly-digest"}}},
        {"cron_add", {{"name", "smoke"}, {"every", "@daily 04:00"}, {"task", "smoke task"}}},
        {"cron_set", {{"schedule", "smoke"}, {"task", "new smoke task"}}},
        {"cron_pause", {{"schedule", "smoke"}}},
        {"cron_resume", {{"schedule", "smoke"}}},
        {"cron_rm", {{"schedule", "smoke"}}},
        {"fleet_msg", {{"to", "peer"}, {"text", "hello"}}},
        {"agent_launch", {{"cwd", home.string()}, {"brief", "smoke"}}},
        {"whatsapp_send", {{"to", "+15551234567"}, {"text", "hello"}}},
        {"telegram_send", {{"to", "@ops"}, {"text", "hello"}}},
        {"dingtalk_send", {{"to", "ops"}, {"text", "hello"}}},
        {"lark_send", {{"to", "ops"}, {"text", "hello"}}},
        {"wecom_send", {{"to", "ops"}, {"text", "hello"}}},
        {"lumafin_project_save", {{"name", "smoke"}, {"storyboard", {{"scenes", json::array()}}}}},
        {"lumafin_project_open", {{"id", "smoke"}}},
        {"lumafin_compose", {{"timeline", {{"clips", json::array()}}}}},
        {"lumafin_import", {{"paths", {shared + "/README.txt"}}}},
        {"kinemat_type", {{"text", "hello"}}},
        {"kinemat_key", {{"combo", "cmd+s"}}},
        {"kinemat_press", {{"app", "Finder"}, {"labels", {"File"}}}},
        {"kinemat_run", {{"script", json::array()}}},
        {"kinemat_drag", {{"from", "1,1"}, {"to", "2,2"}}},
        {"trade_check", {{"symbol", "SPY"}, {"notional", 50}}},
        {"trade_ask", {{"symbol", "SPY"}, {"notional", 50}}},
        {"trade_close", {{"id", "none"}, {"pnl", 0}}},
        {"trade_diary_write", {{"text", "smoke"}}},
        {"agent_send", {{"to", "nobody"}, {"text", "hello"}}},
    };
    // A tool with no entry gets an empty JSON object, not null, so every call still sends an
    // arguments object.
    auto it = table.find(tool);
    return it == table.end() ? json::object() : it->second;
}

TEST_F(Smoke, EveryToolAnswersWithAResult) {
    // rpc returns the whole JSON-RPC reply, and the tool list sits under result.tools.
    const json listed = server().rpc("tools/list")["result"]["tools"];
    // The listed count must equal catalogue_names(true, true) before any call is made. A tool
    // added to or missing from tools/list fails here rather than passing unnoticed.
    ASSERT_EQ(listed.size(), e2e::catalogue_names(true, true).size());
    std::set<std::string> failed;
    for (const auto& tool : listed) {
        const std::string name = tool["name"];
        // Tags every failure raised in this iteration with the tool's name.
        SCOPED_TRACE(name);
        const json reply = server().rpc("tools/call", {{"name", name},
                                                       {"arguments", arguments_for(name, project_name(), server().home())}});
        // A reply without result is a protocol-level error and stops the test at once. isError
        // only adds the tool to failed.
        ASSERT_TRUE(reply.contains("result")) << reply.dump();
        const json& content = reply["result"]["content"];
        // Every answer must carry a text item first, failure or not, because the failure message
        // below is read from content[0].
        ASSERT_TRUE(content.is_array() && !content.empty() && content[0]["type"] == "text") << reply.dump();
        if (reply["result"]["isError"] == true) {
            failed.insert(name);
            // The logged failure text is cut to 200 characters. substr with a count past the end
            // returns the rest of the string without throwing.
            std::cerr << name << ": " << content[0]["text"].get<std::string>().substr(0, 200) << "\n";
        }
    }
    // Tools whose stand-in refuses (no screen, no broker, no pane) or whose
    // arguments name nothing real answer with a failure result; the rest of
    // the catalogue succeeds against the seeded home.
    for (const char* must_succeed : {"project_list", "work_list", "work_file", "vault_search", "vault_read",
                                     "project_note", "project_brief", "project_tree", "fs_read", "fs_list",
                                     "research_read", "research_save", "knowledge_search", "cron_list", "cron_show",
                                     "cron_add", "fleet_msg", "fleet_inbox", "whatsapp_send", "telegram_send",
                                     "kinemat_check", "kinemat_screenshot", "trade_report", "trade_rules",
                                     "agent_roster", "sessions"})
        EXPECT_FALSE(failed.contains(must_succeed)) << must_succeed;
}

TEST_F(Smoke, DemoCallsAnswerWithTheSeededData) {
    const json projects = json::parse(server().call("project_list", json::object()).text);
    // Exactly one project is expected, the mkdtemp folder the seed registered. Folders under /tmp
    // are left out of the list, as the ProjectDir comment notes.
    ASSERT_EQ(projects.size(), 1u) << projects.dump();
    EXPECT_EQ(projects[0]["path"], project_->path().string());

    auto work = server().call("work_list", {{"project_key", project_name()}});
    ASSERT_FALSE(work.is_error) << work.text;
    // The seed is expected to file exactly three goals in the project.
    EXPECT_EQ(json::parse(work.text)["goals"].size(), 3u) << work.text;

    auto notes = server().call("vault_search", {{"query", "ledger"}});
    ASSERT_FALSE(notes.is_error) << notes.text;
    EXPECT_NE(notes.text.find("projects/velmora-mcp.md"), std::string::npos) << notes.text;

    auto knowledge = server().call("knowledge_search", {{"query", "stand-in"}});
    ASSERT_FALSE(knowledge.is_error) << knowledge.text;
    EXPECT_NE(knowledge.text.find("demo-findings"), std::string::npos) << knowledge.text;

    // weekly.csv is expected to start with its header row, which shows the seed wrote the reports
    // folder.
    auto file = server().call("fs_read", {{"path", (server().home() / "shared/reports/weekly.csv").string()}});
    ASSERT_FALSE(file.is_error) << file.text;
    EXPECT_NE(file.text.find("week,goals_met,todos_done"), std::string::npos) << file.text;

    // A .env file inside the readable shared folder must still answer with an error.
    auto secret = server().call("fs_read", {{"path", (server().home() / "shared/.env").string()}});
    EXPECT_TRUE(secret.is_error) << secret.text;

    auto schedules = server().call("cron_list", json::object());
    ASSERT_FALSE(schedules.is_error) << schedules.text;
    EXPECT_NE(schedules.text.find("nightly-digest"), std::string::npos) << schedules.text;
}

// The demo's fleet has something to show: received messages on every
// channel, a schedule fire with the work it filed, a trade diary entry and a
// live agent session, each marked as seeded.
TEST_F(Smoke, DemoSeedShowsAFleetAtWork) {
    // Each channel's _recent tool must return exactly two seeded messages, and the first must
    // carry a standin field.
    for (const char* channel : {"telegram", "whatsapp", "dingtalk", "lark", "wecom"}) {
        SCOPED_TRACE(channel);
        auto received = server().call(std::string(channel) + "_recent", json::object());
        ASSERT_FALSE(received.is_error) << received.text;
        const json messages = json::parse(received.text)["messages"];
        ASSERT_EQ(messages.size(), 2u) << received.text;
        EXPECT_TRUE(messages[0].contains("standin")) << received.text;
    }

    auto fired = server().call("cron_runs", {{"schedule", "nightly-digest"}});
    ASSERT_FALSE(fired.is_error) << fired.text;
    const json runs = json::parse(fired.text)["runs"];
    ASSERT_EQ(runs.size(), 1u) << fired.text;
    // The run's filed field names the work item that the schedule fire created. Reading it with
    // work_report links the schedule to the ledger.
    auto filed = server().call("work_report", {{"ref", runs[0]["filed"]}});
    ASSERT_FALSE(filed.is_error) << filed.text;
    EXPECT_EQ(json::parse(filed.text)["text"], "Write the daily digest of open work");

    auto diary = server().call("trade_diary_read", json::object());
    ASSERT_FALSE(diary.is_error) << diary.text;
    EXPECT_NE(diary.text.find("paper account only"), std::string::npos) << diary.text;

    auto live = server().call("sessions", json::object());
    ASSERT_FALSE(live.is_error) << live.text;
    const json sessions = json::parse(live.text);
    ASSERT_FALSE(sessions.empty()) << live.text;
    // The first session is expected to be idle and rooted in the project folder.
    EXPECT_EQ(sessions[0]["status"], "idle");
    EXPECT_EQ(sessions[0]["cwd"], project_->path().string());

    // A placeholder generation says what it is.
    auto media = server().call("vexa_generate", {{"prompt", "a lighthouse"}});
    ASSERT_FALSE(media.is_error) << media.text;
    const json generated = json::parse(media.text);
    EXPECT_EQ(generated["files"].size(), 1u) << media.text;
    EXPECT_NE(generated["standin"].get<std::string>().find("nothing was generated"), std::string::npos);
}

// A goal filed with launch:true is claimed by the stand-in dispatcher that
// the demo runs, which records a session and says that no agent started.
TEST_F(Smoke, DispatcherClosesTheLaunchLoopHonestly) {
    // launch:true marks the goal for the dispatcher runs below.
    auto filed = server().call("work_file", {{"project_key", project_name()}, {"kind", "goal"},
                                             {"text", "Render the dispatch diagram"}, {"launch", true}});
    ASSERT_FALSE(filed.is_error) << filed.text;
    // The answer begins "filed goal ", and the ref is taken as the next 11 characters.
    const std::string ref = filed.text.substr(std::string("filed goal ").size(), 11);

    // HOME points at the server's home and WENDLE_HOME at its fleet home, so the dispatcher reads
    // and writes the same ledger the server uses.
    const std::string dispatch = "env HOME='" + server().home().string() + "' WENDLE_HOME='" +
                                 server().fleet_home().string() + "' '" + (build_dir() / "wendle").string() +
                                 "' dispatch --json >/dev/null";
    ASSERT_EQ(std::system(dispatch.c_str()), 0);
    // The second pass must also exit 0. The counts below then prove it added no second claim or
    // session.
    ASSERT_EQ(std::system(dispatch.c_str()), 0);  // a second pass finds nothing more to claim

    const json report = json::parse(server().call("work_report", {{"ref", ref}}).text);
    EXPECT_EQ(report["status"], "in_progress") << report.dump();
    EXPECT_EQ(report["held_by"], "demo-node");
    EXPECT_EQ(report["claimed_session"], "demo-node/standin-" + ref);
    EXPECT_NE(report["blocker"].get<std::string>().find("no agent was started on this machine"), std::string::npos);

    const json listed = json::parse(server().call("work_list", {{"project_key", project_name()}}).text);
    std::size_t held = 0;
    // The comparison yields a bool that adds 0 or 1, so held counts the goals with this ref held
    // by demo-node.
    for (const json& goal : listed["goals"]) held += goal.value("ref", "") == ref && goal.value("held_by", "") == "demo-node";
    EXPECT_EQ(held, 1u) << listed.dump();

    const json sessions = json::parse(server().call("sessions", json::object()).text);
    std::size_t recorded = 0;
    // Only sessions for this goal are counted. Exactly one, with status not-started and the
    // project folder as its cwd, shows the dispatcher recorded the claim without starting an
    // agent.
    for (const json& session : sessions) {
        if (session.value("goal", "") != ref) continue;
        ++recorded;
        EXPECT_EQ(session["status"], "not-started");
        EXPECT_EQ(session["cwd"], project_->path().string());
    }
    EXPECT_EQ(recorded, 1u) << sessions.dump();
}

}  // namespace
}  // namespace e2e
