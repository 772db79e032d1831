// The stand-ins' stores on real files: appends after a torn line, readers that
// skip it, and writers in concurrent child processes that keep every record.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/store.hpp"
#include "unit/fleet/support.hpp"
#include "wendle/commands.hpp"

namespace {

using namespace standin;
using testing_support::ScratchDir;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs `work(i)` in `count` forked children at once; true when every one
// exited with status 0.
bool in_children(int count, const std::function<int(int)>& work) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(work(i));
        if (pid > 0) children.push_back(pid);
    }
    bool all_ok = static_cast<int>(children.size()) == count;
    for (pid_t pid : children) {
        int status = 0;
        all_ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all_ok;
    }
    return all_ok;
}

Context context_in(const fs::path& home, std::string input = "") {
    return Context{home, [input] { return input; }, 1754300000};
}

std::vector<std::string> ids(const std::vector<json>& records) {
    std::vector<std::string> found;
    for (const json& record : records) found.push_back(record.value("id", ""));
    return found;
}

TEST(StandinStore, TornTailsAreSkippedAndNeverJoined) {
    struct Case {
        const char* name;
        std::string before;            // the file as a killed writer left it
        std::vector<std::string> read_before;  // the ids readers see in it
        std::string after;             // the file after one more append
    };
    const std::string record = R"({"id":"b"})";
    const Case cases[] = {
        {"no file", "", {}, record + "\n"},
        {"whole lines", "{\"id\":\"a\"}\n", {"a"}, "{\"id\":\"a\"}\n" + record + "\n"},
        {"torn tail", "{\"id\":\"a\"}\n{\"id\":\"x", {"a"}, "{\"id\":\"a\"}\n{\"id\":\"x\n" + record + "\n"},
        {"whole value without its line feed", "{\"id\":\"a\"}", {}, "{\"id\":\"a\"}\n" + record + "\n"},
        {"torn line in the middle", "{\"id\":\"a\n{\"id\":\"c\"}\n", {"c"},
         "{\"id\":\"a\n{\"id\":\"c\"}\n" + record + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path file = dir.path() / "messages" / "fleet.jsonl";
        if (!c.before.empty()) {
            fs::create_directories(file.parent_path());
            put(file, c.before);
        }
        EXPECT_EQ(ids(read_json_lines(file)), c.read_before);
        ASSERT_TRUE(append_line(file, record).has_value());
        EXPECT_EQ(contents(file), c.after);
        const auto after = read_json_lines(file);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), json({{"id", "b"}}));
    }
}

// A message filed after a torn tail is listed, and so is every message that
// writers in eight processes filed at once.
TEST(StandinStore, ConcurrentlyFiledMessagesAreAllListed) {
    ScratchDir dir;
    const fs::path drop = dir.path() / "messages" / "fleet.jsonl";
    fs::create_directories(drop.parent_path());
    put(drop, R"({"id":"msg-torn","to":"ops","te)");
    constexpr int writers = 8, each = 25;
    const bool filed = in_children(writers, [&](int writer) {
        for (int n = 0; n < each; ++n) {
            const Context context = context_in(dir.path(), "note " + std::to_string(writer) + "/" + std::to_string(n));
            const std::vector<std::string> args{"ops"};
            if (wendle::msg(context, args).status != 0) return 1;
        }
        return 0;
    });
    ASSERT_TRUE(filed);
    const std::vector<std::string> args{"--json", "--peek"};
    const Reply listed = wendle::inbox(context_in(dir.path()), args);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::set<std::string> texts;
    const json answer = json::parse(listed.out);
    for (const json& message : answer["messages"]) texts.insert(message.value("text", ""));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(writers * each));
    EXPECT_TRUE(texts.contains("note 7/24"));
}

// Renders of a saved project beside saves of it: every acknowledged save is
// what the project holds afterwards, and the render is noted on it.
TEST(StandinStore, RenderBesideSaveKeepsTheSave) {
    ScratchDir dir;
    const auto lumafin = [&](std::vector<std::string> args, std::string input = "") {
        return wendle::lumafin(context_in(dir.path(), std::move(input)), args);
    };
    ASSERT_EQ(lumafin({"project", "save", "-", "--name", "Launch", "--json"}, R"({"round":-1})").status, 0);
    const fs::path projects = dir.path() / "lumafin" / "projects";
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string storyboard = json{{"round", round}, {"shots", json::array()}}.dump();
        const bool done = in_children(2, [&](int which) {
            const Reply reply = which == 0 ? lumafin({"project", "save", "-", "--name", "Launch", "--json"}, storyboard)
                                           : lumafin({"render", "--project", "Launch", "--json"});
            return reply.status;
        });
        ASSERT_TRUE(done);
        std::vector<json> stored;
        for (const auto& item : fs::directory_iterator(projects)) {
            if (item.path().extension() == ".json") stored.push_back(json::parse(contents(item.path())));
        }
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["storyboard"], json::parse(storyboard));
        EXPECT_TRUE(stored[0]["last_render"].is_string());
        EXPECT_EQ(contents(projects / (stored[0]["id"].get<std::string>() + ".json")), stored[0].dump() + "\n");
    }
}

// Documents are stored compact: a storyboard nested deep stays the size it
// came in, in the project file and in the render's placeholder.
TEST(StandinStore, DeepStoryboardsAreStoredCompact) {
    ScratchDir dir;
    const std::string deep = R"({"shots":)" + std::string(500, '[') + std::string(500, ']') + "}";
    const std::vector<std::string> save{"project", "save", "-", "--name", "Deep", "--json"};
    const Reply saved = wendle::lumafin(context_in(dir.path(), deep), save);
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string id = json::parse(saved.out)["id"];
    const std::string file = contents(dir.path() / "lumafin" / "projects" / (id + ".json"));
    EXPECT_LT(file.size(), deep.size() + 200);
    const std::vector<std::string> render{"render", "--project", id, "--json"};
    const Reply rendered = wendle::lumafin(context_in(dir.path()), render);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_LT(contents(json::parse(rendered.out)["path"].get<std::string>()).size(), deep.size() + 2000);
}

}  // namespace
