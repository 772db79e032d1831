/*
 * Tests the repository tools: walk_tree and tree_text list a project tree, tree_limits and
 * batch_paths read tool arguments, repo_file_path judges one requested path, fleet::read_judged
 * reads a judged path, and files_text reads a batch. The KnowledgeRepo fixture builds a fresh
 * scratch repository for each test. Each test adds what it needs, such as links, a fifo, or a
 * permission change it undoes before checking. A path is judged by repo_file_path before it is
 * read, and the read then checks that the same file is still there.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fleet/files/judged_open.hpp"
#include "knowledge/confine.hpp"
#include "knowledge/repo.hpp"
#include "unit/fleet/support.hpp"

namespace {

namespace fs = std::filesystem;
using toolport::json;
using testing_support::EnvVar;
using testing_support::ScratchDir;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Puts a newline between lines and none after the last, matching tree_text's body.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// A real repository: hidden files and folders, build noise, a link out of
// the repository, a link back to itself, a pair of 600 KB files (each over
// the per-file cap), five 250 KB files (together over the batch cap), a
// binary file and secrets.
class KnowledgeRepo : public ::testing::Test {
protected:
    KnowledgeRepo() {
        write(repo() / "README.md", "# demo\n");
        write(repo() / ".env", "TOKEN=hunter2\n");
        write(repo() / ".gitignore", "build/\n");
        write(repo() / ".github/workflows/ci.yml", "on: push\n");
        write(repo() / ".git/HEAD", "ref: refs/heads/main\n");
        // Folder names the walk is expected to skip; each holds a file, so a listed folder would
        // show.
        for (const char* noise : {"node_modules/left-pad/index.js", "target/debug/app", "build/out.o",
                                  "dist/bundle.js", "__pycache__/m.pyc", "vendor/lib.go", "DerivedData/x"}) {
            write(repo() / noise, "noise\n");
        }
        write(repo() / "Makefile", "all:\n");
        write(repo() / "src/main.cpp", "int main() {}\n");
        write(repo() / "src/lib/util.cpp", "// util\n");
        write(repo() / "src/lib/deep/er/leaf.txt", "leaf\n");
        // A regular file named like a skipped folder, showing the skip applies to folders only.
        write(repo() / "src/build", "a file named like a skipped folder\n");
        write(repo() / "src/.hidden", "hidden file\n");
        // 600 * 1024 = 614400 bytes, above the 256KB per-file cap.
        write(repo() / "data/big1.txt", std::string(600 * 1024, 'a'));
        write(repo() / "data/big2.txt", std::string(600 * 1024, 'b'));
        // 250 * 1024 = 256000 bytes each: every file is under the per-file cap, but all five
        // together pass the 1024KB batch cap.
        for (char part = '1'; part <= '5'; ++part) {
            write(repo() / "parts" / (std::string("part") + part + ".txt"), std::string(250 * 1024, part));
        }
        write(repo() / "small.txt", "small\n");
        write(repo() / "image.bin", std::string("\x89PNG\r\n\x1a\n\x00\xff", 10));
        write(repo() / "keys/server.PEM", "-----BEGIN-----\n");
        write(outside() / "stolen.txt", "outside the repository\n");
        // A link to a folder outside, a link to a file outside, and src/loop pointing back at src,
        // which the walk keeps entering until the depth ends.
        fs::create_symlink(outside(), repo() / "linked");
        fs::create_symlink(outside() / "stolen.txt", repo() / "stolen.txt");
        fs::create_symlink(".", repo() / "src/loop");
    }

    fs::path repo() const { return scratch_.path() / "repo"; }
    fs::path outside() const { return scratch_.path() / "outside"; }

    // Walks repo relative to itself, so entries are relative paths and folders end in /.
    std::vector<std::string> walk(std::int64_t depth, std::size_t limit) const {
        std::vector<std::string> entries;
        knowledge::walk_tree(repo(), repo(), depth, entries, limit);
        return entries;
    }

    ScratchDir scratch_;
};

// Hidden folders and noise folders are left out, but hidden files stay. Links are listed as what
// they point at, even outside: linked/ as a folder and stolen.txt as a file. The order is by byte,
// so capitals sort first.
TEST_F(KnowledgeRepo, TopLevelSkipsNoiseAndHiddenFoldersButListsHiddenFiles) {
    EXPECT_EQ(walk(1, 4000), (std::vector<std::string>{".env", ".gitignore", "Makefile", "README.md", "data/",
                                                        "image.bin", "keys/", "linked/", "parts/", "small.txt",
                                                        "src/", "stolen.txt"}));
}

// Each folder is followed at once by its contents. Depth 3 lists src/lib/deep/ and src/loop/lib/
// without entering them.
TEST_F(KnowledgeRepo, PreOrderByteOrderFollowingLinksUntilTheDepthEnds) {
    EXPECT_EQ(walk(3, 4000), (std::vector<std::string>{
                                 ".env", ".gitignore", "Makefile", "README.md", "data/", "data/big1.txt",
                                 "data/big2.txt", "image.bin", "keys/", "keys/server.PEM", "linked/",
                                 "linked/stolen.txt", "parts/", "parts/part1.txt", "parts/part2.txt",
                                 "parts/part3.txt", "parts/part4.txt", "parts/part5.txt", "small.txt", "src/", "src/.hidden", "src/build", "src/lib/",
                                 "src/lib/deep/", "src/lib/util.cpp", "src/loop/", "src/loop/.hidden",
                                 "src/loop/build", "src/loop/lib/", "src/loop/loop/", "src/loop/main.cpp",
                                 "src/main.cpp", "stolen.txt"}));
}

TEST_F(KnowledgeRepo, EntryLimitStopsTheWalk) {
    const auto all = walk(12, 100000);
    ASSERT_GT(all.size(), 40u);  // the loop link is walked down to the depth limit
    // Each limit gives exactly the first entries of the full walk, so the limit cuts the same
    // order short rather than changing it.
    for (std::size_t limit : {std::size_t{1}, std::size_t{10}, std::size_t{15}, all.size()}) {
        SCOPED_TRACE(limit);
        const auto some = walk(12, limit);
        EXPECT_EQ(some, std::vector<std::string>(all.begin(), all.begin() + limit));
    }
}

TEST_F(KnowledgeRepo, TreeTextHeaderAndTruncationLine) {
    const std::string root = repo().string();
    const std::vector<std::string> top{".env",   ".gitignore", "Makefile",  "README.md", "data/", "image.bin",
                                       "keys/",  "linked/",    "parts/",    "small.txt", "src/",  "stolen.txt"};
    // The header repeats the root as given and counts the entries listed; the body has no trailing
    // newline.
    EXPECT_EQ(knowledge::tree_text(root, 1, 500), root + " (12 entries)\n" + join(top));
    // Exactly max_entries entries present: the line is still written.
    EXPECT_EQ(knowledge::tree_text(root, 1, 12),
              root + " (12 entries)\n" + join(top) + "\n… truncated — raise max_entries or narrow depth");
    EXPECT_EQ(knowledge::tree_text(root, 1, 10),
              root + " (10 entries)\n" + join({top.begin(), top.begin() + 10}) +
                  "\n… truncated — raise max_entries or narrow depth");
    // An empty repository and one that cannot be listed both give no entries.
    fs::create_directory(scratch_.path() / "empty");
    const std::string empty = (scratch_.path() / "empty").string();
    EXPECT_EQ(knowledge::tree_text(empty, 4, 500), empty + " (0 entries)\n");
    const std::string gone = (scratch_.path() / "gone").string();
    // A root that does not exist gives the same header-only text as an empty folder, not an error.
    EXPECT_EQ(knowledge::tree_text(gone, 4, 500), gone + " (0 entries)\n");
}

TEST_F(KnowledgeRepo, UnlistableFolderAndOddNames) {
    // A name with a byte that is not valid UTF-8 is listed with that byte replaced, as the
    // expected string shows.
    write(repo() / "src/lib/deep/bad\xff" "name.txt", "x");
    const auto entries = walk(4, 4000);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "src/lib/deep/bad\xEF\xBF\xBDname.txt"), entries.end());
    // Root ignores permissions, so the unlistable-folder half cannot be set up under root.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::permissions(repo() / "src/lib", fs::perms::none);
    const auto closed = walk(4, 4000);
    // Permissions are restored before any check, so the scratch tree can still be removed.
    fs::permissions(repo() / "src/lib", fs::perms::owner_all);
    // The closed folder is still an entry, its contents are not, and the walk carries on to its
    // siblings.
    EXPECT_NE(std::find(closed.begin(), closed.end(), "src/lib/"), closed.end());
    EXPECT_EQ(std::find(closed.begin(), closed.end(), "src/lib/util.cpp"), closed.end());
    EXPECT_NE(std::find(closed.begin(), closed.end(), "src/main.cpp"), closed.end());
}

TEST(KnowledgeRepoArgs, TreeLimitsDefaultThenClamp) {
    struct Case {
        const char* name;
        json args;
        std::int64_t depth, max_entries;
    };
    // Missing, non-object, string, float and out-of-range values fall back to depth 4 and 500
    // entries. Integers are clamped to 1..12 and 10..4000. Even 2.0 counts as not an integer.
    const Case cases[] = {
        {"absent", json::object(), 4, 500},
        {"not an object", json(nullptr), 4, 500},
        {"in range", {{"depth", 7}, {"max_entries", 1234}}, 7, 1234},
        {"below", {{"depth", 0}, {"max_entries", 3}}, 1, 10},
        {"negative", {{"depth", -5}, {"max_entries", -1}}, 1, 10},
        {"above", {{"depth", 99}, {"max_entries", 100000}}, 12, 4000},
        {"strings", {{"depth", "3"}, {"max_entries", "20"}}, 4, 500},
        {"floats", {{"depth", 2.0}, {"max_entries", 20.5}}, 4, 500},
        {"too large", {{"depth", 18446744073709551615u}, {"max_entries", 9223372036854775808u}}, 4, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto limits = knowledge::tree_limits(c.args);
        EXPECT_EQ(limits.depth, c.depth);
        EXPECT_EQ(limits.max_entries, c.max_entries);
    }
}

TEST(KnowledgeRepoArgs, BatchPathsKeepStringsInOrderUnchanged) {
    // Only string elements survive, untrimmed and in order, empty ones included; a non-array paths
    // value or non-object arguments give none.
    EXPECT_EQ(knowledge::batch_paths({{"paths", {" a ", 1, "", nullptr, "b/c", json::array({"d"})}}}),
              (std::vector<std::string>{" a ", "", "b/c"}));
    EXPECT_TRUE(knowledge::batch_paths({{"paths", "README.md"}}).empty());
    EXPECT_TRUE(knowledge::batch_paths(json::array({"paths"})).empty());
}

TEST_F(KnowledgeRepo, FilePathChecksInOrder) {
    struct Case {
        std::string path;
        std::string error;  // empty: resolves
    };
    // Rows follow the checks' order: trim, escape, secret-class name, then existence and file
    // type. So missing/.envrc is refused as secret though absent, and a trailing /. does not hide
    // .env. Links are judged by where they lead: src/loop/main.cpp resolves while stolen.txt
    // escapes. The zero byte stays in the string and is reported as no file.
    const Case cases[] = {
        {"README.md", ""},
        {"  src/lib/util.cpp\t", ""},
        {"./src/./main.cpp", ""},
        {"src/loop/main.cpp", ""},
        {"", "path '' escapes the project"},
        {"   ", "path '' escapes the project"},
        {"/etc/passwd", "path '/etc/passwd' escapes the project"},
        {"src/../README.md", "path 'src/../README.md' escapes the project"},
        {"../outside/stolen.txt", "path '../outside/stolen.txt' escapes the project"},
        {"../.env", "path '../.env' escapes the project"},  // escape is judged before the name
        {".env", "'.env' is a secret-class file and is never served"},
        {"src/.env.local", "'src/.env.local' is a secret-class file and is never served"},
        {"missing/.envrc", "'missing/.envrc' is a secret-class file and is never served"},
        {"keys/server.PEM", "'keys/server.PEM' is a secret-class file and is never served"},
        {"home/id_rsa.pub", "'home/id_rsa.pub' is a secret-class file and is never served"},
        {".env/.", "'.env/.' is a secret-class file and is never served"},
        {"missing.txt", "no file at 'missing.txt'"},
        {std::string("README.md\0.txt", 14), std::string("no file at 'README.md\0.txt'", 27)},
        {"stolen.txt", "path 'stolen.txt' escapes the project"},
        {"linked/stolen.txt", "path 'linked/stolen.txt' escapes the project"},
        {"src", "'src' is not a file"},
        {"src/lib/", "'src/lib/' is not a file"},
        {".", "'.' is not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto resolved = knowledge::repo_file_path(repo(), c.path);
        if (c.error.empty()) {
            ASSERT_TRUE(resolved.has_value()) << resolved.error();
            EXPECT_TRUE(resolved->resolved.is_absolute());
            EXPECT_TRUE(fs::is_regular_file(resolved->resolved));
        } else {
            EXPECT_EQ(resolved, toolport::unexpected(c.error));
        }
    }
    // A link inside the repository is judged by the file it names too.
    fs::create_symlink(".env", repo() / "innocent.txt");
    EXPECT_EQ(knowledge::repo_file_path(repo(), "innocent.txt"),
              toolport::unexpected(std::string("'innocent.txt' is a secret-class file and is never served")));
    fs::remove(repo() / "innocent.txt");
    // An unopenable root is reported as a fixed prefix plus the system's error text.
    EXPECT_EQ(knowledge::repo_file_path(scratch_.path() / "gone", "README.md"),
              toolport::unexpected(std::string("project root unavailable: No such file or directory")));
}

// A fleet home inside the repository, as a demo's lies inside its checkout:
// the tree never shows it, under its own name or through a link, and its
// token file is refused under every name that leads to it.
TEST_F(KnowledgeRepo, FleetHomeInsideIsNeitherListedNorItsTokenServed) {
    write(repo() / "fleet/config/toolport.env", "VELMORA_MCP_BEARER=hunter2\n");
    write(repo() / "fleet/vault/Inbox.md", "inbox\n");
    // More ways to reach the token file: a folder link to the fleet home, a relative file link,
    // and a hard link, a second name for the same file.
    fs::create_directory_symlink(repo() / "fleet", repo() / "src/home-link");
    fs::create_symlink("fleet/config/toolport.env", repo() / "token.txt");
    fs::create_hard_link(repo() / "fleet/config/toolport.env", repo() / "data/token-copy");
    // The home as the environment names it, and through a link to it.
    for (const fs::path& home : {repo() / "fleet", repo() / "src/home-link"}) {
        SCOPED_TRACE(home.string());
        // The variable is set for this pass only; the checks after the loop rely on it being gone.
        const EnvVar fleet_home("WENDLE_HOME", home.string());
        // The fleet folder is missing, while token.txt, a link into it, is still listed; reading
        // it is refused below.
        EXPECT_EQ(walk(1, 4000), (std::vector<std::string>{".env", ".gitignore", "Makefile", "README.md", "data/",
                                                            "image.bin", "keys/", "linked/", "parts/", "small.txt",
                                                            "src/", "stolen.txt", "token.txt"}));
        for (const std::string& entry : walk(12, 100000)) {
            EXPECT_FALSE(entry.starts_with("fleet") || entry.contains("home-link/")) << entry;
        }
        // The hard link shares no name with the token: only its identity gives it away.
        for (const std::string path :
             {"fleet/config/toolport.env", "token.txt", "data/token-copy", "src/home-link/config/toolport.env"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(knowledge::repo_file_path(repo(), path),
                      toolport::unexpected("'" + path + "' is a secret-class file and is never served"));
        }
    }
    // Without the fleet home there, the folder is an ordinary one.
    const auto listed = walk(2, 4000);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "fleet/config/"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), "src/home-link/"), listed.end());
    // With the fleet home unset, the hard link is served like any file.
    EXPECT_TRUE(knowledge::repo_file_path(repo(), "data/token-copy").has_value());
}

// A name flipped to a link (to a file outside, or to a secret) between the
// judgement and the read is refused: the read walks the judged path without
// following links and checks it meets the file that was judged.
TEST_F(KnowledgeRepo, ReadRefusesWhatWasSwappedAfterTheJudgement) {
    write(repo() / "notes.txt", "inside\n");
    struct Case {
        const char* name;
        fs::path target;  // what notes.txt becomes a link to
    };
    const Case cases[] = {
        {"a file outside the repository", outside() / "stolen.txt"},
        {"the repository's .env", repo() / ".env"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto judged = knowledge::repo_file_path(repo(), "notes.txt");
        ASSERT_TRUE(judged.has_value()) << judged.error();
        // The original is moved aside, not deleted, so it is back before the next row judges
        // notes.txt.
        fs::rename(repo() / "notes.txt", repo() / "notes.old");
        fs::create_symlink(c.target, repo() / "notes.txt");
        const auto read = fleet::read_judged(*judged, knowledge::file_cap);
        // Showing the bytes on success puts a wrongful read into the failure message. The expected
        // text is the system's message for meeting a link where links are not followed.
        EXPECT_EQ(read.has_value() ? read->bytes : read.error(), "Too many levels of symbolic links");
        fs::remove(repo() / "notes.txt");
        fs::rename(repo() / "notes.old", repo() / "notes.txt");
    }
    // Another file renamed over the judged one is refused as well.
    const auto judged = knowledge::repo_file_path(repo(), "notes.txt");
    ASSERT_TRUE(judged.has_value()) << judged.error();
    // No link this time: notes.txt becomes another regular file, so only the identity check can
    // refuse it.
    fs::rename(repo() / "small.txt", repo() / "notes.txt");
    const auto read = fleet::read_judged(*judged, knowledge::file_cap);
    EXPECT_EQ(read.has_value() ? read->bytes : read.error(), "the path was replaced after it was checked");
}

TEST_F(KnowledgeRepo, BatchReportsEachFileInlineAndHonoursTheCaps) {
    const std::vector<std::string> paths{
        "README.md",       " README.md ",     "../x",            ".env",            "",
        "src",             "image.bin",       "data/big1.txt",   "data/big2.txt",   "parts/part1.txt",
        "parts/part2.txt", "parts/part3.txt", "parts/part4.txt", "parts/part5.txt", "small.txt",
        "stolen.txt",      "src/main.cpp",
    };
    // Each section has a ==== path ==== header, with the byte count for files read, then the
    // content plus a newline, or one bracketed line. Headers keep the path as given, so the padded
    // README.md shows the spaces while being read trimmed. Oversized files are skipped without
    // counting toward the batch total.
    std::string expected =
        "==== README.md (7 bytes) ====\n# demo\n\n"
        "====  README.md  (7 bytes) ====\n# demo\n\n"
        "==== ../x ====\n[error: path '../x' escapes the project]\n"
        "==== .env ====\n[error: '.env' is a secret-class file and is never served]\n"
        "====  ====\n[error: path '' escapes the project]\n"
        "==== src ====\n[error: 'src' is not a file]\n"
        "==== image.bin ====\n[skipped: binary]\n"
        "==== data/big1.txt ====\n[skipped: 614400 bytes exceeds the 256KB per-file cap]\n"
        "==== data/big2.txt ====\n[skipped: 614400 bytes exceeds the 256KB per-file cap]\n";
    // 14 + 4 * 256000 bytes stay within the batch cap; the fifth part passes
    // it, and every later text file is skipped too.
    for (char part = '1'; part <= '4'; ++part) {
        expected += std::string("==== parts/part") + part + ".txt (256000 bytes) ====\n" +
                    std::string(250 * 1024, part) + "\n";
    }
    // After the cap, readable files are skipped however small, but paths failing their checks
    // still get their own error.
    expected +=
        "==== parts/part5.txt ====\n[skipped: batch 1024KB cap reached]\n"
        "==== small.txt ====\n[skipped: batch 1024KB cap reached]\n"
        "==== stolen.txt ====\n[error: path 'stolen.txt' escapes the project]\n"
        "==== src/main.cpp ====\n[skipped: batch 1024KB cap reached]\n";
    EXPECT_EQ(knowledge::files_text(repo(), paths), expected);
}

TEST_F(KnowledgeRepo, BatchReportsUnreadableFilesAndSpecialFiles) {
    // A fifo is refused as not a file, and the next path is still read.
    ASSERT_EQ(::mkfifo((repo() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(knowledge::files_text(repo(), {"pipe", "README.md"}),
              "==== pipe ====\n[error: 'pipe' is not a file]\n"
              "==== README.md (7 bytes) ====\n# demo\n\n");
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::permissions(repo() / "small.txt", fs::perms::none);
    // An unopenable file gets the system's error text, with no prefix.
    EXPECT_EQ(knowledge::files_text(repo(), {"small.txt"}), "==== small.txt ====\n[error: Permission denied]\n");
}

}  // namespace
