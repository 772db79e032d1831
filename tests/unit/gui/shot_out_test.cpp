// Where a screenshot may be written, against real files, folders, links and
// a fleet home laid out in a temporary folder.
#include "gui/shot_out.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "unit/fleet/support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvVar;
using testing_support::ScratchDir;
using testing_support::write_file;

// Content that starts with the PNG signature, so the file counts as an earlier screenshot.
const std::string png = std::string(gui::png_signature) + "pixels";
const std::string own_files = "; screenshots never write over the server's own files";

class ShotOut : public ::testing::Test {
protected:
    // Each EnvVar sets one variable, or unsets it when given nullopt. The fleet home sits under
    // the scratch root, the ledger and audit-log variables are unset, the allowlist lies outside
    // the home, and HOME is root/user. root is made canonical so that expected messages match
    // resolved paths.
    ShotOut()
        : root_(fs::canonical(dir_.path())),
          fleet_(root_ / "fleet"),
          home_("WENDLE_HOME", fleet_.string()),
          ledger_("WENDLE_LEDGER", std::nullopt),
          allow_("WENDLE_FS_ALLOW", (root_ / "policy" / "allow.json").string()),
          audit_("WENDLE_FS_AUDIT_LOG", std::nullopt),
          user_home_("HOME", (root_ / "user").string()) {
        write_file(root_ / "shot.png", png);
        write_file(root_ / "notes.txt", "not an image");
        write_file(root_ / "empty", "");
        write_file(root_ / "user" / "notes.txt", "not an image");
        write_file(fleet_ / "config" / "node", "studio\n");
        fs::create_directories(root_ / "real");
        fs::create_directories(fleet_ / "var");
        EXPECT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
        // One link points at a real screenshot and one at a folder, to show that a link is refused
        // even when its target would be allowed.
        fs::create_symlink(root_ / "shot.png", root_ / "link.png");
        fs::create_symlink(root_, root_ / "linkdir");
    }

    // guarded_paths is called on every check, so an EnvVar set later in a test takes effect.
    std::optional<std::string> refusal(const fs::path& out) const {
        auto allowed = gui::may_write_shot(out.string(), gui::guarded_paths());
        return allowed ? std::nullopt : std::optional(allowed.error());
    }

    static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    ScratchDir dir_;
    fs::path root_, fleet_;
    EnvVar home_, ledger_, allow_, audit_, user_home_;
};

// The path is resolved before it is judged. A relative path becomes absolute, ~ uses HOME, and ..
// is applied, so messages quote the resolved path. Links are found as the path is walked, so a
// link is refused even when a later .. would step back out of it, and the link itself is quoted.
// An empty path is allowed. The config folder matches in any letter case, yet config.png beside it
// is allowed. The var folder itself has its own message, and the ledger's -wal file is guarded
// too.
TEST_F(ShotOut, RefusesAnythingButAnEarlierScreenshotOrANewFile) {
    const std::string link = " is a symbolic link; a screenshot is written only where no link leads";
    const std::string not_png = " exists and is not a PNG; a screenshot replaces only an earlier one";
    const std::pair<fs::path, std::string> cases[] = {
        // Allowed: an earlier screenshot, a new file, new folders on the way.
        {root_ / "shot.png", ""},
        {root_ / "new.png", ""},
        {root_ / "new" / "dir" / "x.png", ""},
        {root_ / "real" / ".." / "new.png", ""},
        {fleet_ / "shot.png", ""},
        {fleet_ / "config.png", ""},
        {"", ""},
        // Existing things that are not a PNG file.
        {root_ / "notes.txt", quoted(root_ / "notes.txt") + not_png},
        {root_ / "empty", quoted(root_ / "empty") + not_png},
        {root_, quoted(root_) + not_png},
        {root_ / "pipe", quoted(root_ / "pipe") + not_png},
        {fs::relative(root_ / "notes.txt"), quoted(root_ / "notes.txt") + not_png},
        {"~/notes.txt", quoted(root_ / "user" / "notes.txt") + not_png},
        // A link anywhere on the way, even to an earlier screenshot.
        {root_ / "link.png", quoted(root_ / "link.png") + link},
        {root_ / "linkdir" / "new.png", quoted(root_ / "linkdir") + link},
        {root_ / "linkdir" / ".." / "new.png", quoted(root_ / "linkdir") + link},
        // The server's own files, existing or not, in any letter case.
        {fleet_ / "ledger.db", quoted(fleet_ / "ledger.db") + " is the work ledger" + own_files},
        {fleet_ / "ledger.db-wal", quoted(fleet_ / "ledger.db-wal") + " is the work ledger" + own_files},
        {fleet_ / "var" / ".." / "ledger.db", quoted(fleet_ / "ledger.db") + " is the work ledger" + own_files},
        {fleet_ / "config" / "node", quoted(fleet_ / "config" / "node") + " lies in the fleet home's config folder" + own_files},
        {fleet_ / "Config" / "new.png",
         quoted(fleet_ / "Config" / "new.png") + " lies in the fleet home's config folder" + own_files},
        {fleet_ / "var", quoted(fleet_ / "var") + " is the fleet home's var folder" + own_files},
        {fleet_ / "var" / "fs-audit.log",
         quoted(fleet_ / "var" / "fs-audit.log") + " lies in the fleet home's var folder" + own_files},
        {root_ / "policy" / "allow.json", quoted(root_ / "policy" / "allow.json") + " is the fs allowlist" + own_files},
        {std::string("/tmp/x.png\0y", 12), "it holds a NUL byte, which would cut the path short"},
    };
    for (const auto& [out, expected] : cases) {
        SCOPED_TRACE(out.string());
        EXPECT_EQ(refusal(out).value_or(""), expected);
    }
}

// A root-owned link directly under "/" (macOS's /tmp, Debian's /bin) only
// root can place: it is followed, and what lies behind it is judged.
TEST_F(ShotOut, SystemLinksAreFollowed) {
    // Runs only where /bin is a link owned by root; elsewhere the test is skipped.
    struct stat meta {};
    if (::lstat("/bin", &meta) != 0 || !S_ISLNK(meta.st_mode) || meta.st_uid != 0)
        GTEST_SKIP() << "/bin is not a root-owned link here";
    const fs::path program = fs::canonical("/bin") / "ls";
    if (::lstat(program.c_str(), &meta) != 0 || !S_ISREG(meta.st_mode)) GTEST_SKIP() << program << " is no program";
    // A new file behind the system link is allowed. An existing program is refused and quoted at
    // its canonical path, not at /bin/ls.
    EXPECT_EQ(refusal("/bin/velmora-no-such-shot.png"), std::nullopt);
    EXPECT_EQ(refusal("/bin/ls").value_or(""),
              quoted(program) + " exists and is not a PNG; a screenshot replaces only an earlier one");
}

// Once the variables move the ledger, the audit log and the task store, the new paths are guarded.
// That includes the ledger's -journal and the store's -wal file. The config folder stays guarded,
// and ledger.db in the home is free again.
TEST_F(ShotOut, GuardedPathsFollowTheEnvironment) {
    EnvVar ledger("WENDLE_LEDGER", (root_ / "elsewhere" / "work.db").string());
    EnvVar audit("WENDLE_FS_AUDIT_LOG", (root_ / "logs" / "audit.log").string());
    EnvVar tasks("VELMORA_TASKS_DB", (root_ / "elsewhere" / "tasks.db").string());
    const std::pair<fs::path, std::string> cases[] = {
        {root_ / "elsewhere" / "work.db", " is the work ledger"},
        {root_ / "elsewhere" / "work.db-journal", " is the work ledger"},
        {root_ / "logs" / "audit.log", " is the fs audit log"},
        {root_ / "elsewhere" / "tasks.db-wal", " is the task store"},
        {fleet_ / "config" / "fs-allow.json", " lies in the fleet home's config folder"},
    };
    for (const auto& [out, reason] : cases) {
        SCOPED_TRACE(out.string());
        EXPECT_EQ(refusal(out).value_or(""), quoted(out) + reason + own_files);
    }
    EXPECT_EQ(refusal(fleet_ / "ledger.db"), std::nullopt);  // no longer the ledger
}

}  // namespace
