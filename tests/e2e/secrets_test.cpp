// What the server keeps to itself, through the real binary: a child never
// sees the bearer token; no reading or media tool hands out a secret-class
// file or one of the server's own files; paths and replies are bounded; and
// the listener refuses what it cannot read safely.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "e2e/fixture.hpp"
#include "ledger/companion_schema.hpp"
#include "sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::json;

// Writes the text byte for byte in binary mode, creating any missing parent folders first, so a
// test can plant a file at any depth with one call. An existing file is overwritten.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A companion that prints its environment, one variable per line.
void environment_printer(const e2e::Server& server) {
    const auto path = server.stub_dir() / "wendle";
    // The old stub is removed first, so the script below is written as a new file rather than into
    // whatever the fixture left at that path.
    fs::remove(path);
    // The script runs env, so the reply to any tool that spawns the companion is the child's whole
    // environment, one NAME=value per line.
    std::ofstream(path) << "#!/bin/sh\nenv\n";
    ::chmod(path.c_str(), 0755);
}

TEST(ChildEnvironment, LeavesOutTheBearerAndKeepsTheRest) {
    // VELMORA_MCP_BEARER_NOTE shares the bearer variable's name as a prefix. Its survival below
    // shows that the bearer is dropped by its exact name, not by prefix.
    e2e::Server server({.env = {{"VELMORA_MCP_BEARER_NOTE", "kept"}, {"FLEET_NOTE", "kept too"}}});
    environment_printer(server);
    // project_brief is used only because it spawns the companion; the reply text is whatever the
    // companion printed.
    const auto printed = server.call("project_brief", {{"project", "garden"}});
    ASSERT_FALSE(printed.is_error) << printed.text;
    EXPECT_FALSE(printed.text.contains("VELMORA_MCP_BEARER=")) << printed.text;
    EXPECT_FALSE(printed.text.contains(e2e::token)) << printed.text;
    // Requiring a newline before the name, or the very start of the text, anchors the match to a
    // whole variable name, so a longer name that merely ends this way cannot satisfy it.
    EXPECT_TRUE(printed.text.contains("\nVELMORA_MCP_BEARER_NOTE=kept\n") ||
                printed.text.starts_with("VELMORA_MCP_BEARER_NOTE=kept\n"))
        << printed.text;
    EXPECT_TRUE(printed.text.contains("FLEET_NOTE=kept too")) << printed.text;
    // The child is also given WENDLE_HOME, set to the fleet home the fixture chose.
    EXPECT_TRUE(printed.text.contains("WENDLE_HOME=" + server.fleet_home().string())) << printed.text;
}

// A home and a project under /var/tmp (project roots under /tmp count as
// ephemeral), with the fleet home inside the project, planted secrets, and
// sessions that name the project, the home and the folder above it.
class Sandbox : public testing::Test {
protected:
    Sandbox() {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer. A failure
        // throws, so no test runs against a folder that does not exist.
        std::string pattern = "/var/tmp/velmora-secrets-e2e-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        // canonical resolves any symlink in the temporary path, so the paths the tests build match
        // the resolved paths that appear in the server's refusals.
        top_ = fs::canonical(pattern);
        write(project() / "README.md", "# readme\n");
        // Seven secret-class files are planted. The two under fleet/vault lie inside the vault as
        // well, so the vault test can judge them from the vault's root.
        for (const char* secret : {".ssh/config", "keys/id_ecdsa", "credentials", "cert.pfx", ".aws/config",
                                   "fleet/vault/.gnupg/key.md", "fleet/vault/notes/.netrc"}) {
            write(project() / secret, "secret\n");
        }
        // A public key beside id_ecdsa, expected to be served, shows that the rule tells the .pub
        // file apart from its private partner.
        write(project() / "keys/id_ecdsa.pub", "ssh-ecdsa AAAA\n");
        write(home() / ".ssh/id_ed25519", "secret\n");
        // Approves the project folder for fs_read. The allow list is itself one of the fleet
        // home's config files, so it is also refused.
        write(fleet() / "config/fs-allow.json", json::array({project().string()}).dump());
        write(fleet() / "var/fs-audit.log", "");
        write(fleet() / "ledger.db-wal", "");
        write(fleet() / "vault/notes/ok.md", "# ok\n");
        // The session roots are the project, the home, and top_, the folder that holds the home.
        // This gives the repository tools a root that is allowed and two that must be refused.
        seed_sessions({project(), home(), top_});
        // This must come after seed_sessions has created ledger.db. ledger-copy shares the
        // ledger's file, so refusing it shows the ledger is recognised as a file, not only by its
        // name or path.
        fs::create_hard_link(fleet() / "ledger.db", project() / "ledger-copy");
        // The server starts last so every planted file already exists. HOME points into the
        // sandbox, so "~" in tool arguments expands there.
        server_ = std::make_unique<e2e::Server>(e2e::Server::Options{
            .env = {{"HOME", home().string()}, {"WENDLE_HOME", fleet().string()},
                    {"WENDLE_VAULT", (fleet() / "vault").string()}}});
    }
    ~Sandbox() override {
        // The server is stopped before its files are removed. The error_code overload of
        // remove_all keeps a failed removal from throwing out of the destructor.
        server_.reset();
        std::error_code ignored;
        fs::remove_all(top_, ignored);
    }

    fs::path home() const { return top_ / "home"; }
    fs::path project() const { return top_ / "project"; }
    // The fleet home lies inside the project on purpose, so project_files can reach the server's
    // own files by relative paths such as fleet/ledger.db.
    fs::path fleet() const { return project() / "fleet"; }
    e2e::Server& server() { return *server_; }

private:
    // A failed ASSERT here returns from this helper only; the constructor goes on to start the
    // server.
    void seed_sessions(const std::vector<fs::path>& roots) {
        const std::string ledger = (fleet() / "ledger.db").string();
        ASSERT_TRUE(ledger::create_companion_ledger(ledger).has_value());
        auto db = sqlite::Connection::open(ledger, sqlite::read_write);
        ASSERT_TRUE(db.has_value());
        // Root n becomes session "s<n>" with the root's path as its project key, for example top_
        // as s2. Every session shares the name 'p' and the update time 5.
        for (std::size_t n = 0; n < roots.size(); ++n) {
            auto insert = db->prepare(
                "INSERT INTO sessions (id, project_key, project_name, last_updated_at) VALUES (?1, ?2, 'p', 5)");
            ASSERT_TRUE(insert.has_value());
            ASSERT_TRUE(insert->bind_text(1, "s" + std::to_string(n)).has_value());
            ASSERT_TRUE(insert->bind_text(2, roots[n].string()).has_value());
            ASSERT_TRUE(insert->run().has_value());
        }
    }

    fs::path top_;
    std::unique_ptr<e2e::Server> server_;
};

TEST_F(Sandbox, ProjectFilesRefusesSecretsAndTheServersOwnFiles) {
    const json paths = {"README.md",  ".ssh/config", "keys/id_ecdsa",   "keys/id_ecdsa.pub",     "credentials",
                        "cert.pfx",   ".aws/config", "fleet/ledger.db", "fleet/ledger.db-wal",   "ledger-copy",
                        "fleet/config/fs-allow.json", "fleet/var/fs-audit.log"};
    // The call as a whole succeeds. Each refused path shows up as an error section inside the
    // batch, in the order the paths were given.
    const auto batch = server().call("project_files", {{"project", project().string()}, {"paths", paths}});
    ASSERT_FALSE(batch.is_error) << batch.text;
    const auto secret = [](const std::string& path) {
        return "==== " + path + " ====\n[error: '" + path + "' is a secret-class file and is never served]\n";
    };
    const auto own = [](const std::string& path, const std::string& what) {
        return "==== " + path + " ====\n[error: '" + path + "' is " + what +
               ", one of the server's own files, and is never served]\n";
    };
    // The byte counts are the planted contents: "# readme\n" is 9 bytes and "ssh-ecdsa AAAA\n" is
    // 15. Each served file's content is followed by one extra newline.
    EXPECT_EQ(batch.text, "==== README.md (9 bytes) ====\n# readme\n\n" + secret(".ssh/config") +
                              secret("keys/id_ecdsa") + "==== keys/id_ecdsa.pub (15 bytes) ====\nssh-ecdsa AAAA\n\n" +
                              secret("credentials") + secret("cert.pfx") + secret(".aws/config") +
                              own("fleet/ledger.db", "the work ledger") + own("fleet/ledger.db-wal", "the work ledger") +
                              own("ledger-copy", "the work ledger") +
                              own("fleet/config/fs-allow.json", "the fleet home's config folder") +
                              own("fleet/var/fs-audit.log", "the fleet home's var folder"));
}

TEST_F(Sandbox, RepositoryToolsRefuseTheHomeAndWhatLiesAboveIt) {
    for (const fs::path& root : {home(), home().parent_path()}) {
        // The same refusal covers the home and the folder above it, and it names the root that was
        // asked for.
        const std::string refusal = "the project's root '" + root.string() +
                                    "' is the home directory or a folder above it; project_tree and project_files "
                                    "serve nothing from there (fs_read serves folders the operator approved)";
        const auto tree = server().call("project_tree", {{"project", root.string()}});
        EXPECT_TRUE(tree.is_error);
        EXPECT_EQ(tree.text, refusal);
        const auto files = server().call("project_files", {{"project", root.string()}, {"paths", {".ssh/id_ed25519"}}});
        EXPECT_TRUE(files.is_error);
        EXPECT_EQ(files.text, refusal);
    }
}

TEST_F(Sandbox, VaultAndApprovedFoldersApplyTheSameRule) {
    EXPECT_FALSE(server().call("vault_read", {{"path", "notes/ok.md"}}).is_error);
    // The vault lies in the project here; its own notes are judged from the vault's root.
    for (const char* note : {"notes/.netrc", ".gnupg/key.md"}) {
        const auto read = server().call("vault_read", {{"path", note}});
        EXPECT_TRUE(read.is_error);
        EXPECT_EQ(read.text, "'" + std::string(note) + "' is a secret-class file and is never served");
    }
    // fs_read puts its refusals under the secret_class code and uses the secret-class wording even
    // for the ledger, its hard link and the allow list, which project_files names as the server's
    // own files.
    for (const fs::path& path : {project() / ".aws/config", project() / "keys/id_ecdsa", fleet() / "ledger.db",
                                 project() / "ledger-copy", fleet() / "config/fs-allow.json"}) {
        const auto read = server().call("fs_read", {{"path", path.string()}});
        EXPECT_TRUE(read.is_error) << path;
        EXPECT_EQ(read.text, "secret_class: '" + path.string() + "' is a secret-class file and is never served");
    }
    // A file in the same approved folder is still served, so the refusals above come from the file
    // rule, not from the allow list.
    EXPECT_FALSE(server().call("fs_read", {{"path", (project() / "README.md").string()}}).is_error);
}

TEST_F(Sandbox, MediaToolsHandOnNoSecretOrServerFile) {
    // The stub answers "{}". Counting its calls shows whether a tool reached the companion.
    server().stub("wendle", {.out = "{}"});
    struct Case {
        const char* tool;
        json arguments;
        std::string refusal;  // empty: the companion runs
    };
    const std::string ledger = (fleet() / "ledger.db").string();
    const std::vector<Case> cases = {
        {"qwencloud_image", {{"prompt", "p"}, {"edit", {"~/.ssh/id_ed25519"}}},
         "input '~/.ssh/id_ed25519' refused: it is a secret-class file, and media tools never hand one on"},
        {"qwencloud_video", {{"prompt", "p"}, {"image", (project() / "cert.pfx").string()}},
         "input '" + (project() / "cert.pfx").string() +
             "' refused: it is a secret-class file, and media tools never hand one on"},
        {"lumafin_edit", {{"file", ledger}},
         "input '" + ledger + "' refused: it is the work ledger, one of the server's own files, and media tools "
                              "never hand one on"},
        {"lumafin_compose", {{"timeline", {{"clips", {{{"filePath", (project() / "ledger-copy").string()}}}}}}},
         "input '" + (project() / "ledger-copy").string() +
             "' refused: it is the work ledger, one of the server's own files, and media tools never hand one on"},
        {"lumafin_import", {{"paths", {"https://example.com/a.png", (project() / "README.md").string()}}}, ""},
    };
    // A refused input must leave the companion's call count unchanged, which shows the check runs
    // before anything is spawned. An allowed call adds exactly one.
    for (const auto& [tool, arguments, refusal] : cases) {
        const std::size_t before = server().calls("wendle").size();
        const auto answer = server().call(tool, arguments);
        if (refusal.empty()) {
            EXPECT_FALSE(answer.is_error) << tool << ": " << answer.text;
            EXPECT_EQ(server().calls("wendle").size(), before + 1) << tool;
        } else {
            EXPECT_TRUE(answer.is_error) << tool;
            EXPECT_EQ(answer.text, refusal) << tool;
            EXPECT_EQ(server().calls("wendle").size(), before) << tool << " ran the companion";
        }
    }
}

TEST_F(Sandbox, ScreenshotsNeverReplaceTheProgramsAndAnUnrunnableOneIsPassedOver) {
    // The "~" is expanded against the sandbox home, and the refusal names the expanded path.
    const auto refused = server().call("kinemat_screenshot", {{"out", "~/.local/bin/wendle"}});
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, "out '~/.local/bin/wendle' refused: '" + (home() / ".local/bin/wendle").string() +
                                "' is the companion program the server runs; screenshots never write over the "
                                "server's own files");
    // A file that cannot run in ~/.local/bin (a stray PNG) leaves the one on PATH in use.
    write(home() / ".local/bin/wendle", "\x89PNG\r\n\x1a\n");
    server().stub("wendle", {.out = "from PATH"});
    const auto brief = server().call("project_brief", {{"project", "garden"}});
    EXPECT_FALSE(brief.is_error) << brief.text;
    EXPECT_EQ(brief.text, "from PATH");
}

TEST(Bounds, AMegabytePathIsRefusedAtOnce) {
    e2e::Server server;
    // The server's root is approved, so the refusal below comes from the path's length, not from
    // the allow list.
    write(server.fleet_home() / "config/fs-allow.json", json::array({server.root().string()}).dump());
    std::string path;
    while (path.size() < 1024 * 1024) path += "/a";
    for (const char* tool : {"fs_read", "fs_list"}) {
        const auto answer = server.call(tool, {{"path", path}});
        EXPECT_TRUE(answer.is_error);
        EXPECT_EQ(answer.text, "bad_request: the path is 1048576 bytes long; the system resolves at most " +
                                   std::to_string(PATH_MAX - 1));
    }
}

TEST(Bounds, EscapingCannotGrowAReplyPastItsCap) {
    e2e::Server server;
    server.stub("wendle", {.out = std::string(6 * 1024 * 1024, '\x01')});
    // A raw request exposes the status and the unparsed body, so the body's size on the wire can
    // be checked.
    const auto reply = e2e::raw_request(server.port(), e2e::call_request("project_brief", {{"project", "garden"}}));
    ASSERT_EQ(reply.status, 200);
    // The extra 1024 bytes leave room for the JSON envelope around the cut text.
    EXPECT_LE(reply.body.size(), 32u * 1024 * 1024 + 1024);
    const std::string text = reply.json_body().at("result").at("content").at(0).at("text");
    EXPECT_TRUE(text.ends_with(" of 6291456: escaped for the reply, the text would pass the 32 MiB cap"))
        << text.substr(text.size() - std::min<std::size_t>(text.size(), 200));
    EXPECT_TRUE(text.starts_with("\x01\x01\x01"));
}

TEST(Listener, RefusesATransferCodingItCannotReadAndCloses) {
    e2e::Server server;
    // Every coding other than plain chunked is refused, including chunked combined with gzip in
    // either order.
    for (const char* coding : {"gzip", "gzip, chunked", "chunked, gzip"}) {
        const int fd = e2e::send_request(server.port(),
                                         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                             std::string(e2e::token) + "\r\nTransfer-Encoding: " + coding +
                                             "\r\nContent-Type: application/json\r\n\r\n0\r\n\r\n");
        ASSERT_GE(fd, 0);
        // Reading until the server closes makes the test fail by hanging if the connection were
        // kept open.
        const auto reply = e2e::read_reply(fd);  // reads to the end: returns once the server has closed
        EXPECT_EQ(reply.status, 400) << coding;
        EXPECT_EQ(reply.body, "Transfer-Encoding other than chunked is not supported\n") << coding;
    }
}

TEST(Listener, WarnsOfATokenNoClientCanSendAndOfAnAddressOffLoopback) {
    struct Case {
        std::map<std::string, std::optional<std::string>> env;
        std::string warning;
    };
    // The cases are a token with trailing white space, a token ending in two bytes outside ASCII,
    // and a listen address that is not loopback. Only the relevant part of each warning is
    // matched.
    const std::vector<Case> cases = {
        {{{"VELMORA_MCP_BEARER", std::string(e2e::token) + " "}},
         "velmora-mcp: warning: VELMORA_MCP_BEARER begins or ends with white space, which an HTTP header cannot "
         "carry, so no client can present this token and every request will be refused with 401"},
        {{{"VELMORA_MCP_BEARER", std::string(e2e::token) + "\xc3\xa9"}},
         "VELMORA_MCP_BEARER holds a control or non-ASCII byte"},
        {{{"VELMORA_MCP_ADDR", "0.0.0.0:0"}},
         "velmora-mcp: warning: listening on 0.0.0.0, not on loopback: the bearer token and every answer cross the "
         "network in clear text; put a TLS terminator in front"},
    };
    for (const auto& [env, warning] : cases) {
        const auto run = e2e::run_to_exit(env, 2);
        EXPECT_TRUE(run.err.contains(warning)) << run.err;
    }
    // Without any of these variables the server starts with no warning at all, so the warnings
    // above come from the variables.
    const auto plain = e2e::run_to_exit({}, 1);
    EXPECT_FALSE(plain.err.contains("warning")) << plain.err;
}

}  // namespace
