// kinemat_dom and kinemat_screenshot through the real binary and the kinemat
// stand-in, against a real headless Chromium showing the demo's page.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"

using e2e::json;
namespace fs = std::filesystem;

namespace {

// The first Chromium-family browser on PATH; empty when there is none.
std::string find_browser() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
            const fs::path candidate = fs::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
    }
    return {};
}

// A headless Chromium in a process group of its own, on a debugging port it
// picks itself, with a profile in the given folder.
class Browser {
public:
    Browser(const std::string& program, const fs::path& profile, const std::string& url) : profile_(profile) {
        std::vector<std::string> args = {program, "--headless", "--disable-gpu", "--no-first-run",
                                         "--no-default-browser-check", "--disable-dev-shm-usage",
                                         "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                                         "--window-size=1024,768", "--user-data-dir=" + profile.string(), url};
        if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");  // Chromium refuses root otherwise
        const std::string log = (profile.parent_path() / "browser.log").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Browser() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, WNOHANG);
    }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // The port from DevToolsActivePort, waiting for the browser to write it
    // (a slow machine takes its time); 0 when it never does or the browser ends.
    int wait_for_port() const {
        for (int i = 0; i < 1200; ++i) {
            std::ifstream file(profile_ / "DevToolsActivePort");
            int port = 0;
            if (file >> port && port > 0) return port;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return 0;
    }

private:
    fs::path profile_;
    pid_t pid_ = -1;
};

class BrowserDom : public e2e::SharedServer<BrowserDom> {
public:  // read by the shared base
    static void prepare(e2e::Server& server) {
        // The server looks for kinemat in ~/.local/bin first.
        const fs::path bin = server.home() / ".local" / "bin";
        fs::create_directories(bin);
        fs::create_symlink(KINEMAT_STANDIN, bin / "kinemat");
        const std::string program = find_browser();
        if (program.empty()) return;
        browser_ = new Browser(program, server.root() / "profile",
                               "file://" VELMORA_SOURCE_DIR "/scripts/demo-page.html");
        port_ = browser_->wait_for_port();
        // As the demo does: the stand-in screenshots the browser recorded here.
        fs::create_directories(server.fleet_home() / "kinemat");
        std::ofstream(server.fleet_home() / "kinemat" / "browser.json") << json{{"port", port_}}.dump();
    }
    // The browser, whose profile lies in the server's folder, ends first.
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
        SharedServer::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        if (!browser_) {
            GTEST_SKIP() << "Chromium is not installed (no chromium, chromium-browser or google-chrome on PATH); "
                            "scripts/install-deps.sh --with-interop installs it";
        }
        ASSERT_GT(port_, 0) << "Chromium did not open its debugging port";
    }

    static e2e::CallResult dom(json arguments) {
        arguments["cdp"] = true;
        arguments["port"] = port_;
        arguments["url"] = "demo-page";
        return server_->call("kinemat_dom", arguments);
    }
    // The answer's JSON, failing the test on an error result.
    static json answer(const e2e::CallResult& result) {
        EXPECT_FALSE(result.is_error) << result.text;
        return result.is_error ? json::object() : json::parse(result.text);
    }

    static inline Browser* browser_ = nullptr;
    static inline int port_ = 0;
};

TEST_F(BrowserDom, ListFindClickChangeThePageAndTheScreenshotShowsIt) {
    // The first list waits for the page's tab, which a slow machine opens late.
    e2e::CallResult listed = dom({{"sub", "list"}});
    for (int i = 0; i < 60 && listed.is_error; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        listed = dom({{"sub", "list"}});
    }
    const json elements = answer(listed);
    EXPECT_EQ(elements["page"]["title"], "Velmora demo board");
    std::vector<std::string> texts;
    for (const json& element : elements["elements"]) texts.push_back(element["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"Title", "Owner", "Add", "Clear done"})) << listed.text;

    const json found = answer(dom({{"sub", "find"}, {"text", "add"}}));
    EXPECT_EQ(found["match"]["tag"], "button");
    EXPECT_EQ(found["match"]["selector"], "#add");

    const json clicked = answer(dom({{"sub", "click"}, {"text", "Add"}}));
    EXPECT_EQ(clicked["clicked"], true);
    EXPECT_NE(clicked["standin"].get<std::string>().find("no Touch ID arm gate"), std::string::npos);
    const json status = answer(dom({{"sub", "find"}, {"text", "tasks on the board"}}));
    EXPECT_EQ(status["match"]["text"], "4 tasks on the board");
    const json added = answer(dom({{"sub", "find"}, {"text", "Task 4"}}));
    EXPECT_EQ(added["match"]["text"], "Task 4 (agent)");

    const json map = answer(dom({{"sub", "map"}, {"full", true}}));
    EXPECT_EQ(map["lists"][0]["items"], 4);
    EXPECT_EQ(map["tree"]["tag"], "body");

    const auto shot = server_->call("kinemat_screenshot", json::object());
    ASSERT_FALSE(shot.is_error) << shot.text;
    const json taken = json::parse(shot.text);
    EXPECT_EQ(taken["width"], 1024) << shot.text;
    EXPECT_NE(taken["standin"].get<std::string>().find("active tab"), std::string::npos);
    ASSERT_EQ(shot.result["content"].size(), 2u);
    EXPECT_EQ(shot.result["content"][1]["mimeType"], "image/png");

    // The last button is "Clear done", which takes the added task away again.
    answer(dom({{"sub", "click"}, {"selector", "button"}, {"nth", -1}}));
    EXPECT_EQ(answer(dom({{"sub", "find"}, {"selector", "#status"}}))["match"]["text"], "3 tasks on the board");
}

TEST_F(BrowserDom, MissesAndRefusalsSayWhy) {
    const std::tuple<json, const char*> cases[] = {
        {{{"sub", "find"}, {"text", "no such words anywhere"}}, "matches text 'no such words anywhere'"},
        {{{"sub", "click"}, {"selector", "button"}, {"nth", 7}}, "match 7 of selector 'button' does not exist"},
        {{{"sub", "find"}, {"selector", "[["}}, "is not valid CSS"},
    };
    for (const auto& [arguments, expected] : cases) {
        SCOPED_TRACE(arguments.dump());
        const auto result = dom(arguments);
        EXPECT_TRUE(result.is_error);
        EXPECT_NE(result.text.find(expected), std::string::npos) << result.text;
    }
    auto other_tab = server_->call("kinemat_dom", {{"cdp", true}, {"port", port_}, {"url", "no-such-tab"}});
    EXPECT_TRUE(other_tab.is_error);
    EXPECT_NE(other_tab.text.find("whose url or title contains 'no-such-tab'"), std::string::npos) << other_tab.text;
}

// Without a browser on the port, the answer names the port and how to start
// one; this needs no Chromium.
TEST(BrowserDomWithoutBrowser, NamesThePortAndHowToStartOne) {
    e2e::Server server;
    const fs::path bin = server.home() / ".local" / "bin";
    fs::create_directories(bin);
    fs::create_symlink(KINEMAT_STANDIN, bin / "kinemat");
    e2e::PortReservation closed;  // bound, never listening: connections are refused
    const std::string port = std::to_string(closed.port());
    const auto result = server.call("kinemat_dom", {{"sub", "list"}, {"cdp", true}, {"port", closed.port()}});
    EXPECT_TRUE(result.is_error);
    EXPECT_NE(result.text.find("no browser answers on the DevTools port " + port), std::string::npos) << result.text;
    EXPECT_NE(result.text.find("--remote-debugging-port=" + port), std::string::npos) << result.text;

    const auto safari = server.call("kinemat_dom", {{"sub", "list"}});
    EXPECT_TRUE(safari.is_error);
    EXPECT_NE(safari.text.find("pass --cdp (cdp:true)"), std::string::npos) << safari.text;

    // No browser recorded: the screenshot is the compressed placeholder.
    const auto shot = server.call("kinemat_screenshot", {{"out", (server.root() / "shot.png").string()}});
    ASSERT_FALSE(shot.is_error) << shot.text;
    EXPECT_NE(json::parse(shot.text)["standin"].get<std::string>().find("placeholder"), std::string::npos);
    EXPECT_LT(fs::file_size(server.root() / "shot.png"), 16u * 1024);
}

}  // namespace
