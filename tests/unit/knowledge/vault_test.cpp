/*
 * Checks the vault search and read tools against a real vault of notes under a scratch home, with
 * its SQLite FTS5 index built by build_vault_index. The KnowledgeVault fixture points HOME and
 * WENDLE_HOME at the scratch home and gives WENDLE_VAULT no value. It then writes the notes and
 * builds the index before each test. Searches run through the tool handlers or vault_search, and
 * tests that need odd rows first change the index with raw SQL. The cases cover how words match,
 * how limits are clamped, which rows are left out, how read paths are kept inside the vault, and
 * that the server's own files are refused even through hard links, a widened root or bind mounts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "knowledge/vault.hpp"
#include "knowledge/vault_index.hpp"
#include "sqlite/sqlite.hpp"
#include "unit/fleet/support.hpp"

namespace {

namespace fs = std::filesystem;
using knowledge::json;
using testing_support::EnvVar;
using testing_support::run_sync;
using testing_support::ScratchDir;

// Parent folders are created first, so nested note paths need no setup. The stream is opened in
// binary mode so the bytes land exactly as given.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a tool's handler to completion with run_sync. The handler is dereferenced, so the tool must
// have one.
toolport::ToolOutput call(const toolport::Tool& tool, json args) { return run_sync((*tool.handler)(std::move(args))); }

// A home with a vault of a few notes and its real FTS5 index, and the
// environment pointing at both.
class KnowledgeVault : public ::testing::Test {
protected:
    // The initialisers use scratch_.path(). That works because scratch_ is declared before the
    // EnvVar members and so is constructed first. With WENDLE_VAULT given no value, reads and
    // searches resolve to the vault under the fleet home, which is where vault() points.
    KnowledgeVault()
        : home_("HOME", (scratch_.path() / "home").string()),
          fleet_home_("WENDLE_HOME", (scratch_.path() / "home" / ".wendle").string()),
          vault_env_("WENDLE_VAULT", std::nullopt) {
        write(vault() / "Wiki/Concepts/fts.md",
              "# Full Text Search\n\nSQLite FTS5 gives ranked prefix search over every note in the vault, "
              "with short snippets cut from the body.\n");
        write(vault() / "Wiki/Concepts/x.md", "# X\n\nThe concept x, linked from the daily notes.\n");
        // The plus and hyphen let later tests show that punctuation inside a query word does not
        // stop a match.
        write(vault() / "Daily/2026-01-05.md", "Standup: shipped foo-bar, planned x+y for the ledger.\n");
        write(vault() / "Inbox.md", "Loose thoughts about gardening.\n");
        // This note repeats "gardening" inside a hidden folder, so a search that finds only
        // Inbox.md shows hidden folders stay out of the index.
        write(vault() / ".obsidian/workspace.md", "gardening settings\n");
        // Twelve notes share "common payload word", a match set larger than the default of 10 that
        // LimitRules expects.
        for (int i = 0; i < 12; ++i) {
            write(vault() / "Bulk" / ("note" + std::to_string(i) + ".md"), "# Bulk " + std::to_string(i) +
                                                                              "\ncommon payload word\n");
        }
        fs::create_directories(index().parent_path());
        const auto built = knowledge::build_vault_index(vault(), index().string());
        EXPECT_TRUE(built.has_value()) << built.error();
        // The builder reports 16: four named notes plus twelve bulk ones, with the hidden note not
        // counted. value_or(0) turns a failed build into a mismatch instead of a throw.
        EXPECT_EQ(built.value_or(0), 16u);
    }

    fs::path home() const { return scratch_.path() / "home"; }
    fs::path vault() const { return home() / ".wendle" / "vault"; }
    // The index sits outside the vault, so removing its folder or file takes away the index and
    // leaves the notes.
    fs::path index() const { return home() / ".claude/velmora-cache/vault-index.db"; }

    // ASSERT inside a void helper returns only from the helper, so the calling test goes on after
    // a failed statement.
    void exec(const std::string& sql) {
        auto db = sqlite::Connection::open(index().string(), sqlite::read_write);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->exec(sql).has_value()) << sql;
    }

    // Paths are sorted so ranking order never affects the comparison. On error the failure is
    // recorded and an empty list comes back.
    std::vector<std::string> hit_paths(const std::string& query, std::int64_t limit = 50) {
        std::vector<std::string> paths;
        const auto hits = knowledge::vault_search(query, limit);
        EXPECT_TRUE(hits.has_value()) << query << ": " << hits.error();
        if (hits) {
            for (const json& hit : *hits) paths.push_back(hit.at("path"));
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    ScratchDir scratch_;
    EnvVar home_, fleet_home_, vault_env_;
};

TEST_F(KnowledgeVault, HitCarriesPathTitleFolderAndPlainSnippet) {
    // The title comes from the note's heading, the folder from its path. The snippet carries no
    // bracket highlight markers.
    const auto out = call(knowledge::tool_vault_search(), {{"query", "prefix search"}});
    ASSERT_FALSE(out.is_error) << out.text;
    const json hits = json::parse(out.text);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("path"), "Wiki/Concepts/fts.md");
    EXPECT_EQ(hits[0].at("title"), "Full Text Search");
    EXPECT_EQ(hits[0].at("folder"), "Wiki/Concepts");
    const std::string snippet = hits[0].at("snippet");
    EXPECT_NE(snippet.find("prefix search"), std::string::npos) << snippet;
    EXPECT_EQ(snippet.find('['), std::string::npos);
    EXPECT_TRUE(snippet.ends_with(" … ")) << snippet;  // cut at 12 tokens
    // Compact, keys in byte order.
    EXPECT_TRUE(out.text.starts_with(R"([{"folder":"Wiki/Concepts","path":"Wiki/Concepts/fts.md","snippet":")"))
        << out.text;

    // The hit's path reads back through vault_read.
    const auto note = knowledge::vault_read(hits[0].at("path").get<std::string>());
    ASSERT_TRUE(note.has_value()) << note.error();
    EXPECT_TRUE(note->starts_with("# Full Text Search\n"));
}

TEST_F(KnowledgeVault, WordsArePrefixesAndAllRequired) {
    // Each word matches as a prefix: "rank" finds "ranked" and "snipp" finds "snippets". Every
    // word is required, so words from two different notes match nothing.
    EXPECT_EQ(hit_paths("rank snipp"), std::vector<std::string>{"Wiki/Concepts/fts.md"});
    EXPECT_EQ(hit_paths("x+y foo-bar"), std::vector<std::string>{"Daily/2026-01-05.md"});
    EXPECT_EQ(hit_paths("foo-bar gardening"), std::vector<std::string>{});
    // Hidden folders are not indexed by the builder.
    EXPECT_EQ(hit_paths("gardening"), std::vector<std::string>{"Inbox.md"});
    // Words match titles as well as bodies.
    EXPECT_EQ(hit_paths("Bulk 7"), std::vector<std::string>{"Bulk/note7.md"});
}

// FTS5 syntax in a query counts only as plain words. Quotes, OR, NEAR, column filters, minus,
// caret and star never act as operators, and a query shaped to break out of a match expression
// causes no error.
TEST_F(KnowledgeVault, OperatorSyntaxHasNoMeaning) {
    struct Case {
        const char* query;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {R"("unbalanced)", {}},
        {R"("ledger)", {"Daily/2026-01-05.md"}},
        {"ledger OR gardening", {}},  // OR is one more required word
        {"NEAR(standup ledger)", {}},
        {"standup ledger", {"Daily/2026-01-05.md"}},
        {"body:gardening", {}},  // no note holds the word "body"
        {"title:gardening", {}},
        {"-gardening", {"Inbox.md"}},
        {"^gardening*", {"Inbox.md"}},
        {"vault_fts) OR (1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(hit_paths(c.query), c.paths);
    }
}

TEST_F(KnowledgeVault, LimitRules) {
    struct Case {
        const char* name;
        json limit;
        std::size_t hits;
    };
    const Case cases[] = {
        {"absent", nullptr, 10}, {"zero", 0, 10},     {"negative", -3, 10},  {"float", 2.5, 10},
        {"string", "5", 10},     {"three", 3, 3},     {"large", 1000, 12},   {"beyond int64", 18446744073709551615u, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json args = {{"query", "common payload"}};
        // A null table entry means the key is left out, rather than sent as JSON null.
        if (!c.limit.is_null()) args["limit"] = c.limit;
        const auto out = call(knowledge::tool_vault_search(), args);
        ASSERT_FALSE(out.is_error) << out.text;
        EXPECT_EQ(json::parse(out.text).size(), c.hits);
    }
}

TEST_F(KnowledgeVault, RowsWithNonTextColumnsAreLeftOut) {
    // One note gets a NULL title, one a blob folder and one a title that is not valid UTF-8. The
    // search skips those rows and still succeeds.
    exec("UPDATE vault_notes SET title = NULL WHERE path = 'Bulk/note1.md';"
         "UPDATE vault_notes SET folder = x'41' WHERE path = 'Bulk/note2.md';"
         "UPDATE vault_notes SET title = CAST(x'41ff' AS TEXT) WHERE path = 'Bulk/note3.md';");
    const auto paths = hit_paths("common payload");
    EXPECT_EQ(paths.size(), 9u);  // twelve notes match, three are left out
    for (const char* left_out : {"Bulk/note1.md", "Bulk/note2.md", "Bulk/note3.md"}) {
        EXPECT_EQ(std::count(paths.begin(), paths.end(), left_out), 0) << left_out;
    }
}

// Each distinct word is one more phrase for the index to intersect: repeats
// are dropped, and more distinct words than anyone types are refused.
TEST_F(KnowledgeVault, WordsCountOnceAndTheirNumberIsCapped) {
    std::string repeated;
    // 200000 words alternating between two distinct words count as a two-word query, so it still
    // finds the standup note.
    for (int i = 0; i < 200000; ++i) repeated += i % 2 ? "ledger " : "Standup ";
    EXPECT_EQ(hit_paths(repeated), std::vector<std::string>{"Daily/2026-01-05.md"});

    std::string words;
    // This builds exactly max_query_terms distinct words. Sending them twice stays at the cap and
    // merely finds nothing, while one extra distinct word is refused.
    for (std::size_t i = 1; i <= knowledge::max_query_terms; ++i) words += "w" + std::to_string(i) + " ";
    EXPECT_EQ(call(knowledge::tool_vault_search(), {{"query", words + words}}), toolport::ToolOutput::success("[]"));
    EXPECT_EQ(call(knowledge::tool_vault_search(), {{"query", words + "w" + std::to_string(knowledge::max_query_terms + 1)}}),
              toolport::ToolOutput::failure("query has more than 64 distinct words; search with fewer"));
}

TEST_F(KnowledgeVault, QueryArgumentIsRequired) {
    // The query must be a non-blank string inside an argument object; every other shape gives the
    // same failure.
    for (const json& args : {json::object(), json{{"query", "   "}}, json{{"query", 7}}, json(nullptr),
                             json::array({"query"})}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(call(knowledge::tool_vault_search(), args), toolport::ToolOutput::failure("query is required"));
    }
}

TEST_F(KnowledgeVault, WordlessQueryNeverOpensTheIndex) {
    // Removing the folder makes any index open fail. A query with no word characters still answers
    // "[]", and the folder staying absent shows the database was never opened.
    fs::remove_all(home() / ".claude");
    // A query with words needs the index, whose folder is gone...
    const auto words = call(knowledge::tool_vault_search(), {{"query", "ledger"}});
    EXPECT_TRUE(words.is_error);
    EXPECT_EQ(words.text, "unable to open database file");
    // ...while punctuation alone answers at once.
    EXPECT_EQ(call(knowledge::tool_vault_search(), {{"query", " -- ** ?! "}}), toolport::ToolOutput::success("[]"));
    EXPECT_FALSE(fs::exists(home() / ".claude"));
}

TEST_F(KnowledgeVault, MissingIndexFileIsCreatedEmptyAndReportsTheMissingTable) {
    // With the folder still present, opening creates an empty database file, so the error names
    // the missing vault_fts table.
    fs::remove(index());
    EXPECT_EQ(call(knowledge::tool_vault_search(), {{"query", "ledger"}}),
              toolport::ToolOutput::failure("no such table: vault_fts"));
    EXPECT_TRUE(fs::exists(index()));
}

// Paths are trimmed and "." parts are accepted. A symlink is followed while its target stays
// inside the vault. Any ".." part (even one that lands back inside), an absolute path, or a link
// leading out is an escape. Directories and FIFOs are not files. Bytes that are not UTF-8 and
// files over note_cap are errors.
TEST_F(KnowledgeVault, ReadIsConfinedToTheVault) {
    const fs::path outside = scratch_.path() / "outside";
    write(outside / "secret.md", "outside the vault\n");
    fs::create_symlink(outside / "secret.md", vault() / "link-out.md");
    fs::create_symlink(outside, vault() / "dir-out");
    fs::create_symlink(vault() / "Wiki/Concepts/x.md", vault() / "link-in.md");
    write(vault() / "binary.md", std::string("PNG\x89\xFF\xFE", 6));
    // The FIFO must be refused as not a file; opening it for reading with no writer would block.
    ASSERT_EQ(::mkfifo((vault() / "pipe.md").c_str(), 0600), 0);
    write(vault() / "huge.md", "");
    // One byte over note_cap. The expected message shows the cap as 8388608 bytes.
    fs::resize_file(vault() / "huge.md", knowledge::note_cap + 1);  // sparse: costs no disk
    const std::string x = "# X\n\nThe concept x, linked from the daily notes.\n";

    struct Case {
        std::string path;
        std::string text;
        bool is_error;
    };
    const Case cases[] = {
        {"Wiki/Concepts/x.md", x, false},
        {"  Wiki/Concepts/x.md \n", x, false},
        {"./Wiki/./Concepts/x.md", x, false},
        {"link-in.md", x, false},
        {"", "path is required", true},
        {" \t ", "path is required", true},
        {"Wiki/../Wiki/Concepts/x.md", "path 'Wiki/../Wiki/Concepts/x.md' escapes the vault", true},
        {" ../outside/secret.md ", "path '../outside/secret.md' escapes the vault", true},
        {"/etc/passwd", "path '/etc/passwd' escapes the vault", true},
        {"Wiki/missing.md", "no vault note at 'Wiki/missing.md'", true},
        {std::string("Wiki/Concepts/x.md\0.txt", 23), std::string("no vault note at 'Wiki/Concepts/x.md\0.txt'", 42), true},
        {"Wiki", "'Wiki' is not a file", true},
        {"Wiki/Concepts/", "'Wiki/Concepts/' is not a file", true},
        {"link-out.md", "path 'link-out.md' escapes the vault", true},
        {"dir-out/secret.md", "path 'dir-out/secret.md' escapes the vault", true},
        {"pipe.md", "'pipe.md' is not a file", true},
        {"binary.md", "read 'binary.md': stream did not contain valid UTF-8", true},
        {"huge.md", "read 'huge.md': the note is 8388609 bytes, over the 8388608-byte cap for one read", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto out = call(knowledge::tool_vault_read(), {{"path", c.path}});
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.is_error, c.is_error);
    }
    // A non-string path is treated like a blank one.
    EXPECT_EQ(call(knowledge::tool_vault_read(), {{"path", 3}}), toolport::ToolOutput::failure("path is required"));
}

// The vault lives under the fleet home, beside the server's token file: no
// name inside the vault, nor a vault root that takes in the whole home, reads it.
TEST_F(KnowledgeVault, ReadNeverServesTheTokenFile) {
    const fs::path token = home() / ".wendle/config/toolport.env";
    write(token, "VELMORA_MCP_BEARER=hunter2\n");
    // The hard link gives the token file a new name inside the vault, so the refusal must go by
    // the file itself, not by its path.
    fs::create_hard_link(token, vault() / "Wiki/token.md");
    const std::string refusal = " is a secret-class file and is never served";
    EXPECT_EQ(knowledge::vault_read("Wiki/token.md"), toolport::unexpected("'Wiki/token.md'" + refusal));
    // This widens the vault root to the whole fleet home. The token file is still refused, while
    // an ordinary note under the wider root reads normally.
    const EnvVar whole_home("WENDLE_VAULT", (home() / ".wendle").string());
    EXPECT_EQ(knowledge::vault_read(" config/toolport.env "), toolport::unexpected("'config/toolport.env'" + refusal));
    EXPECT_EQ(knowledge::vault_read("vault/Inbox.md"), "Loose thoughts about gardening.\n");
}

// A linked root is followed to its target and only that tree is searched. An empty value falls
// back to the fleet home's vault. A root that does not exist fails with the system's error text.
TEST_F(KnowledgeVault, VaultRootFromEnvironment) {
    // WENDLE_VAULT wins and is canonicalised, so a linked root works.
    const fs::path other = scratch_.path() / "other-vault";
    write(other / "only-here.md", "here\n");
    fs::create_symlink(other, scratch_.path() / "vault-link");
    {
        EnvVar vault("WENDLE_VAULT", (scratch_.path() / "vault-link").string());
        EXPECT_EQ(knowledge::vault_read("only-here.md"), "here\n");
        EXPECT_EQ(knowledge::vault_read("Inbox.md"), toolport::unexpected(std::string("no vault note at 'Inbox.md'")));
    }
    {
        EnvVar vault("WENDLE_VAULT", "");  // empty: the fleet home's vault
        EXPECT_EQ(knowledge::vault_read("Inbox.md"), "Loose thoughts about gardening.\n");
    }
    {
        EnvVar vault("WENDLE_VAULT", (scratch_.path() / "nowhere").string());
        EXPECT_EQ(knowledge::vault_read("Inbox.md"),
                  toolport::unexpected(std::string("vault root unavailable: No such file or directory")));
    }
}

// Folders mounted inside the vault are crossed like any folder: a note in
// one is read by its name there, while the fleet home mounted inside still
// never gives out the server's own files, known by their identity.
TEST_F(KnowledgeVault, ReadCrossesMountsButNeverReachesTheServersOwnFiles) {
    // With WENDLE_LEDGER unset, the ledger.db written under the fleet home is the one the read
    // must recognise as the work ledger.
    const EnvVar ledger("WENDLE_LEDGER", std::nullopt);
    write(scratch_.path() / "shared/note.md", "mounted\n");
    write(home() / ".wendle/ledger.db", "ledger rows\n");
    write(home() / ".wendle/config/toolport.env", "VELMORA_MCP_BEARER=hunter2\n");
    fs::create_directory(vault() / "mnt");
    fs::create_directory(vault() / "home-mnt");
    struct Case {
        const char* path;
        std::string text;
    };
    const Case cases[] = {
        {"mnt/note.md", "mounted\n"},
        {"mnt/missing.md", "no vault note at 'mnt/missing.md'"},
        {"home-mnt/ledger.db", "'home-mnt/ledger.db' is the work ledger, one of the server's own files, and is never served"},
        {"home-mnt/config/toolport.env", "'home-mnt/config/toolport.env' is a secret-class file and is never served"},
    };
    // The bind mounts live in a separate mount namespace. The lambda returns false if a mount
    // fails and prints each mismatch to stderr, since it reports through its return value rather
    // than gtest assertions.
    const auto status = testing_support::in_mount_namespace([&] {
        if (!testing_support::bind_mount(scratch_.path() / "shared", vault() / "mnt") ||
            !testing_support::bind_mount(home() / ".wendle", vault() / "home-mnt")) {
            return false;
        }
        bool all = true;
        for (const Case& c : cases) {
            const auto read = knowledge::vault_read(c.path);
            const std::string text = read ? *read : read.error();
            if (text != c.text) std::fprintf(stderr, "%s: got \"%s\"\n", c.path, text.c_str());
            all = all && text == c.text;
        }
        return all;
    });
    // Where no mount namespace can be made the test is skipped; otherwise every case must have
    // matched.
    if (status == testing_support::Namespaced::unavailable) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(status, testing_support::Namespaced::passed);
}

}  // namespace
