// The vault and repository tools through the real binary: a vault with its
// FTS5 index under the test home, and a repository that the ledger's
// sessions table names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/fixture.hpp"
#include "e2e/shared_server.hpp"
#include "knowledge/vault_index.hpp"
#include "ledger/companion_schema.hpp"
#include "sqlite/sqlite.hpp"

using e2e::json;
namespace fs = std::filesystem;

namespace {

// Creates any missing parent directories, then writes the text in binary mode, replacing whatever
// file was there. The temporary stream flushes and closes when the statement ends, and write
// errors go unreported.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Project paths under /tmp count as ephemeral and never reach the project
// list (nor does a build tree cloned there), so the repository lives under
// /var/tmp instead.
fs::path make_repo_parent() {
    // mkdtemp replaces the XXXXXX in the string's own buffer. On success, pattern therefore holds
    // the name of the directory it created; on failure, this throws.
    std::string pattern = "/var/tmp/velmora-knowledge-e2e-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A ledger whose sessions table names the repository, so that the project
// list finds it.
void seed_session(const std::string& ledger, const fs::path& repo) {
    // Creates the ledger schema, then inserts session 's1' with the repository path bound as
    // project_key. An ASSERT failure only returns from this void helper, not from the caller.
    ASSERT_TRUE(ledger::create_companion_ledger(ledger).has_value());
    auto db = sqlite::Connection::open(ledger, sqlite::read_write);
    ASSERT_TRUE(db.has_value());
    auto insert = db->prepare(
        "INSERT INTO sessions (id, project_key, project_name, last_updated_at) VALUES ('s1', ?1, 'Demo', 5)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE(insert->bind_text(1, repo.string()).has_value());
    ASSERT_TRUE(insert->run().has_value());
}

// Removes a suite's repository parent.
void remove_parent(fs::path*& parent) {
    // Errors go into ignored, so teardown never throws. The pointer is taken by reference so that
    // the static is left null after the delete.
    std::error_code ignored;
    fs::remove_all(*parent, ignored);
    delete parent;
    parent = nullptr;
}

// The static hooks share the repository parent through parent_. options() creates it, prepare()
// fills it through the server's homes, and finish() removes it. prepare() dereferences parent_, so
// it relies on options() having run first.
class Knowledge : public e2e::SharedServer<Knowledge> {
public:  // read by the shared base
    static e2e::Server::Options options() {
        parent_ = new fs::path(make_repo_parent());
        return {};
    }
    // The layout feeds the tree and file tests. .env is a secret, .git and node_modules are kept
    // out of listings, twelve files sit under many/, and out.txt is a symlink pointing outside the
    // repository.
    static void prepare(e2e::Server& server) {
        const fs::path repo = *parent_ / "velmora-demo-repo";
        write(repo / "README.md", "# demo\n");
        write(repo / ".env", "TOKEN=1\n");
        write(repo / ".git/HEAD", "ref\n");
        write(repo / "node_modules/x/index.js", "x\n");
        write(repo / "src/main.cpp", "int main() {}\n");
        // The names f0 to f11 sort as strings, so f10 and f11 list before f2. The truncated tree
        // below depends on this.
        for (int i = 0; i < 12; ++i) write(repo / "many" / ("f" + std::to_string(i)), "");
        write(*parent_ / "outside.txt", "outside\n");
        fs::create_symlink(*parent_ / "outside.txt", repo / "out.txt");

        // The session row names the repository path, which lets project_tree and project_files
        // resolve the project by its directory name or by its path.
        seed_session((server.fleet_home() / "ledger.db").string(), repo);

        const fs::path vault = server.fleet_home() / "vault";
        write(vault / "Wiki/Concepts/x.md", "# Concept X\n\nThe ledger federates claims between nodes.\n");
        write(vault / "Inbox.md", "# Inbox\n\nBuy seeds.\n");
        // The vault's search index is built ahead of time at the path under the test home where
        // the server looks for it. A failed build stops prepare.
        const fs::path index = server.home() / ".claude/velmora-cache/vault-index.db";
        fs::create_directories(index.parent_path());
        ASSERT_TRUE(knowledge::build_vault_index(vault, index.string()).has_value());
    }
    static void finish() { remove_parent(parent_); }

protected:
    // fs::canonical resolves any links in the temporary path. The tests compare the root the
    // server prints against this resolved form.
    static fs::path repo() { return fs::canonical(*parent_ / "velmora-demo-repo"); }

private:
    // Heap-allocated and null outside the window from options() to finish(). Both hooks are
    // static, so state can only be shared through a static.
    static inline fs::path* parent_ = nullptr;
};

}  // namespace

TEST_F(Knowledge, ToolsAreListedWithTheirSchemas) {
    const json tools = server().rpc("tools/list").at("result").at("tools");
    std::vector<std::string> names;
    std::map<std::string, json> schemas;
    for (const json& tool : tools) {
        names.push_back(tool.at("name"));
        schemas[tool.at("name")] = tool.at("inputSchema");
    }
    // Gives the position of a tool in the listing order, or names.size() when the tool is absent.
    // The ASSERT_LT guards the case where project_files is missing.
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    ASSERT_LT(at("project_files"), static_cast<long>(names.size()));
    EXPECT_LT(at("vault_search"), at("vault_read"));
    EXPECT_LT(at("vault_read"), at("project_tree"));
    EXPECT_LT(at("project_tree"), at("project_files"));
    // Each schema is checked as exact dump text. This fixes key order along with the bounds: depth
    // 1..12, max_entries 10..4000, and 1..20 paths.
    EXPECT_EQ(schemas["vault_search"].dump(),
              R"j({"properties":{"limit":{"description":"max hits (default 10)","type":"integer"},)j"
              R"("query":{"type":"string"}},"required":["query"],"type":"object"})");
    EXPECT_EQ(schemas["project_tree"].dump(),
              R"({"properties":{"depth":{"maximum":12,"minimum":1,"type":"integer"},)"
              R"("max_entries":{"maximum":4000,"minimum":10,"type":"integer"},"project":{"type":"string"}},)"
              R"("required":["project"],"type":"object"})");
    EXPECT_EQ(schemas["project_files"].dump(),
              R"({"properties":{"paths":{"items":{"type":"string"},"maxItems":20,"minItems":1,"type":"array"},)"
              R"("project":{"type":"string"}},"required":["project","paths"],"type":"object"})");
}

TEST_F(Knowledge, VaultSearchThenRead) {
    // The hyphenated query still finds the note whose text reads "federates claims". A hit reports
    // its folder, its vault path, a snippet, and a title taken from the heading.
    const auto found = server().call("vault_search", {{"query", "federate-claims"}});
    ASSERT_FALSE(found.is_error) << found.text;
    EXPECT_EQ(found.text, R"([{"folder":"Wiki/Concepts","path":"Wiki/Concepts/x.md",)"
                          R"("snippet":"# Concept X\n\nThe ledger federates claims between nodes.\n","title":"Concept X"}])");
    // Spaces around the path are trimmed before it is resolved inside the vault.
    const auto note = server().call("vault_read", {{"path", " Wiki/Concepts/x.md "}});
    EXPECT_FALSE(note.is_error);
    EXPECT_EQ(note.text, "# Concept X\n\nThe ledger federates claims between nodes.\n");

    // A query made only of search-syntax characters yields an empty hit list rather than a
    // failure.
    EXPECT_EQ(server().call("vault_search", {{"query", "\"*:()"}}).text, "[]");
    const auto escape = server().call("vault_read", {{"path", "../ledger.db"}});
    EXPECT_TRUE(escape.is_error);
    EXPECT_EQ(escape.text, "path '../ledger.db' escapes the vault");
    const auto missing = server().call("vault_search", {{"limit", 3}});
    EXPECT_TRUE(missing.is_error);
    EXPECT_EQ(missing.text, "query is required");
}

// At depth 1, only the five top entries appear, sorted, with directories marked by a trailing
// slash. .git and node_modules are left out, while .env and the symlink out.txt are still listed
// by name.
TEST_F(Knowledge, ProjectTreeByNameAndByKey) {
    const std::string root = repo().string();
    const auto tree = server().call("project_tree", {{"project", "velmora-demo-repo"}, {"depth", 1}});
    ASSERT_FALSE(tree.is_error) << tree.text;
    EXPECT_EQ(tree.text, root + " (5 entries)\n.env\nREADME.md\nmany/\nout.txt\nsrc/");
    // max_entries 1 is below the schema minimum, so it is raised to 10. With the default depth,
    // the ten entries run into many/ in string order, which puts src/ past the cut, and the
    // truncation note follows.
    const auto limited = server().call("project_tree", {{"project", root}, {"max_entries", 1}});
    ASSERT_FALSE(limited.is_error) << limited.text;
    EXPECT_EQ(limited.text, root + " (10 entries)\n.env\nREADME.md\nmany/\nmany/f0\nmany/f1\nmany/f10\nmany/f11\n"
                                   "many/f2\nmany/f3\nmany/f4\n… truncated — raise max_entries or narrow depth");
}

TEST_F(Knowledge, ProjectFilesBatch) {
    // Each path is answered in its own section, and a failure stays inside that section, so the
    // call as a whole succeeds.
    const auto batch = server().call(
        "project_files", {{"project", "velmora-demo-repo"}, {"paths", {"README.md", ".env", "out.txt", "src/main.cpp"}}});
    EXPECT_FALSE(batch.is_error);
    // A served file's header gives its size, then its content, then a blank line. README.md is "#
    // demo\n", which is 7 bytes. The secret .env and out.txt, whose link leads outside the
    // project, get inline errors instead of content.
    EXPECT_EQ(batch.text,
              "==== README.md (7 bytes) ====\n# demo\n\n"
              "==== .env ====\n[error: '.env' is a secret-class file and is never served]\n"
              "==== out.txt ====\n[error: path 'out.txt' escapes the project]\n"
              "==== src/main.cpp (14 bytes) ====\nint main() {}\n\n");
}

// Each case fails the whole call before any file is read. A project of only whitespace counts as
// missing, and every project_files shape problem gets the same message.
TEST_F(Knowledge, WholeCallFailures) {
    struct Case {
        const char* tool;
        json args;
        std::string text;
    };
    // Twenty-one copies of one path, one more than the maximum of 20.
    const json twenty_one = json(std::vector<std::string>(21, "README.md"));
    const Case cases[] = {
        {"project_tree", json::object(), "project is required"},
        {"project_tree", {{"project", " "}}, "project is required"},
        {"project_tree", {{"project", "nope"}},
         "no project named 'nope' with a resolvable path — see project_list"},
        {"project_files", {{"project", "velmora-demo-repo"}}, "project and 1..=20 paths are required"},
        {"project_files", {{"project", "velmora-demo-repo"}, {"paths", json::array()}},
         "project and 1..=20 paths are required"},
        {"project_files", {{"project", "velmora-demo-repo"}, {"paths", json::array({1, 2})}},
         "project and 1..=20 paths are required"},
        {"project_files", {{"project", "velmora-demo-repo"}, {"paths", twenty_one}},
         "project and 1..=20 paths are required"},
        {"project_files", {{"project", ""}, {"paths", {"README.md"}}}, "project and 1..=20 paths are required"},
        {"project_files", {{"project", "nope"}, {"paths", {"README.md"}}},
         "no project named 'nope' with a resolvable path — see project_list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
        const auto out = server().call(c.tool, c.args);
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, c.text);
    }
}

namespace {

// A fleet home inside a project's checkout, as the demo keeps its own: the
// tree never shows it, and no reading tool serves its token file, under its
// own name or under another that leads to it.
class FleetHomeInProject : public e2e::SharedServer<FleetHomeInProject> {
public:  // read by the shared base
    // Everything is built before the server starts, because the returned environment points the
    // server's fleet home inside the checkout. The token file is reachable under three names: its
    // real path, the symlink token-link, and the hard link notes/bearer.txt. The allowlist names
    // the whole checkout.
    static e2e::Server::Options options() {
        parent_ = new fs::path(make_repo_parent());
        const fs::path repo = *parent_ / "demo-checkout";
        const fs::path fleet = repo / "demo" / "home" / "wendle";
        write(repo / "README.md", "# checkout\n");
        write(fleet / "config" / "toolport.env", "VELMORA_MCP_BEARER=hunter2\n");
        write(fleet / "config" / "fs-allow.json", json::array({repo.string()}).dump());
        write(fleet / "vault" / "Inbox.md", "inbox\n");
        fs::create_symlink(fleet / "config" / "toolport.env", repo / "token-link");
        fs::create_directories(repo / "notes");
        // A hard link shares the file itself rather than pointing at a path, so nothing in its
        // name or location leads back to the token file.
        fs::create_hard_link(fleet / "config" / "toolport.env", repo / "notes" / "bearer.txt");

        // The ledger is placed in this fleet home, so the session it holds names the checkout as a
        // project.
        seed_session((fleet / "ledger.db").string(), repo);
        return {.env = {{"WENDLE_HOME", fleet.string()}}};
    }
    static void finish() { remove_parent(parent_); }

protected:
    static fs::path repo() { return fs::canonical(*parent_ / "demo-checkout"); }

private:
    static inline fs::path* parent_ = nullptr;
};

}  // namespace

// At depth 12, the listing stops at demo/home/ and shows nothing of the fleet home inside it. The
// two other names for the token file are still listed, because listing is not serving.
TEST_F(FleetHomeInProject, TheTreeLeavesTheFleetHomeOut) {
    const auto tree = server().call("project_tree", {{"project", "demo-checkout"}, {"depth", 12}});
    ASSERT_FALSE(tree.is_error) << tree.text;
    EXPECT_EQ(tree.text, repo().string() + " (6 entries)\nREADME.md\ndemo/\ndemo/home/\nnotes/\nnotes/bearer.txt\n"
                                           "token-link");
}

TEST_F(FleetHomeInProject, NoReadingToolServesTheToken) {
    // The token is refused under all three of its names as secret-class, and the README in the
    // same batch is still served.
    const auto batch = server().call(
        "project_files", {{"project", "demo-checkout"},
                          {"paths", {"README.md", "demo/home/wendle/config/toolport.env", "token-link", "notes/bearer.txt"}}});
    EXPECT_FALSE(batch.is_error);
    EXPECT_EQ(batch.text,
              "==== README.md (11 bytes) ====\n# checkout\n\n"
              "==== demo/home/wendle/config/toolport.env ====\n"
              "[error: 'demo/home/wendle/config/toolport.env' is a secret-class file and is never served]\n"
              "==== token-link ====\n[error: 'token-link' is a secret-class file and is never served]\n"
              "==== notes/bearer.txt ====\n[error: 'notes/bearer.txt' is a secret-class file and is never served]\n");

    // The allowlist covers the whole checkout, fleet home and all.
    const std::string readme = (repo() / "README.md").string();
    // fs_read serves a plain file under the allowlisted checkout. The refusals below therefore
    // come from the secret check, not from the allowlist.
    EXPECT_FALSE(server().call("fs_read", {{"path", readme}}).is_error);
    for (const fs::path& path : {repo() / "demo/home/wendle/config/toolport.env", repo() / "token-link",
                                 repo() / "notes/bearer.txt"}) {
        SCOPED_TRACE(path.string());
        const auto read = server().call("fs_read", {{"path", path.string()}});
        EXPECT_TRUE(read.is_error);
        // fs_read's refusal is prefixed with "secret_class: " and quotes the full path it was
        // given.
        EXPECT_EQ(read.text, "secret_class: '" + path.string() + "' is a secret-class file and is never served");
    }
}
