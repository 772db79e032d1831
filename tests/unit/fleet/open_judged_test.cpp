#include "fleet/files/judged_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "fleet/platform/platform.hpp"
#include "unit/fleet/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// A small tree: <tmp>/dir/file.txt, plus a spare file to swap in.
class OpenJudged : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (stdfs::temp_directory_path() / "fs-open-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = stdfs::canonical(pattern);
        stdfs::create_directory(root_ / "dir");
        write(root_ / "dir" / "file.txt", "judged");
        write(root_ / "spare.txt", "swapped in");
    }
    void TearDown() override { stdfs::remove_all(root_); }

    static void write(const stdfs::path& path, const std::string& text) { std::ofstream(path) << text; }

    static fleet::Judged judge(const stdfs::path& path) {
        auto judged = fleet::judge(path);
        EXPECT_TRUE(judged.has_value()) << judged.error();
        return judged.value_or(fleet::Judged{path, {}});
    }

    stdfs::path root_;
};

struct SwapCase {
    const char* label;
    std::function<void(const stdfs::path& root)> change;  // runs between judgement and open
    std::string error;                                    // empty: the open succeeds
};

TEST_F(OpenJudged, RefusesWhatChangedAfterJudgement) {
    const SwapCase cases[] = {
        {"nothing changed", [](const stdfs::path&) {}, ""},
        {"contents rewritten in place", [](const stdfs::path& r) { write(r / "dir" / "file.txt", "new"); }, ""},
        {"another file renamed over it",
         [](const stdfs::path& r) { stdfs::rename(r / "spare.txt", r / "dir" / "file.txt"); },
         "the path was replaced after it was checked"},
        {"the file replaced by a link to itself elsewhere",
         [](const stdfs::path& r) {
             stdfs::rename(r / "dir" / "file.txt", r / "moved.txt");
             stdfs::create_symlink(r / "moved.txt", r / "dir" / "file.txt");
         },
         "Too many levels of symbolic links"},
        {"a directory on the way replaced by a link",
         [](const stdfs::path& r) {
             stdfs::rename(r / "dir", r / "dir.old");
             stdfs::create_directory_symlink(r / "dir.old", r / "dir");
         },
         "Not a directory"},  // O_DIRECTORY|O_NOFOLLOW meeting a link
        {"the file removed", [](const stdfs::path& r) { stdfs::remove(r / "dir" / "file.txt"); },
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        const auto judged = judge(root_ / "dir" / "file.txt");
        c.change(root_);
        auto opened = fleet::open_judged(judged, O_RDONLY);
        if (c.error.empty()) {
            ASSERT_TRUE(opened.has_value()) << opened.error();
            EXPECT_GE(opened->get(), 0);
        } else {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error(), c.error);
        }
    }
}

TEST_F(OpenJudged, WalksThroughDirectoriesWithoutReadPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    stdfs::permissions(root_ / "dir", stdfs::perms::owner_exec);
    const auto judged = judge(root_ / "dir" / "file.txt");
    auto opened = fleet::open_judged(judged, O_RDONLY);
    stdfs::permissions(root_ / "dir", stdfs::perms::owner_all);
    EXPECT_TRUE(opened.has_value()) << opened.error();
}

TEST_F(OpenJudged, NeverBlocksOnAFifo) {
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    const auto judged = judge(root_ / "pipe");
    auto opened = fleet::open_judged(judged, O_RDONLY);
    EXPECT_TRUE(opened.has_value()) << opened.error();
}

// A root for the one-step open: <tmp>/root holding dir/file.txt, with
// links in and out, a FIFO, and a folder outside it.
class OpenBelow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fleet::opens_beneath()) GTEST_SKIP() << "no one-step open here: every path is walked";
        std::string pattern = (stdfs::temp_directory_path() / "fs-below-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        top_ = stdfs::canonical(pattern);
        stdfs::create_directories(root() / "dir");
        stdfs::create_directories(top_ / "outside");
        write(root() / "dir" / "file.txt", "inside");
        write(top_ / "outside" / "file.txt", "outside");
        stdfs::create_symlink("dir/file.txt", root() / "link-in");
        stdfs::create_directory_symlink("dir", root() / "dir-link");
        stdfs::create_symlink(top_ / "outside" / "file.txt", root() / "link-out");
        stdfs::create_directory_symlink(root(), top_ / "root-link");
        ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
    }
    void TearDown() override {
        if (!top_.empty()) stdfs::remove_all(top_);
    }

    static void write(const stdfs::path& path, const std::string& text) { std::ofstream(path) << text; }
    stdfs::path root() const { return top_ / "root"; }

    // What the one-step open reads at `relative`: the file's text, or "walk"
    // when it leaves the path to the walk.
    static std::string read_below(const stdfs::path& root, std::string_view relative) {
        auto below = fleet::open_below(root, relative, S_IFREG, O_RDONLY);
        if (!below) return "walk";
        auto file = fleet::read_located(below->found, 1024);
        return file ? file->bytes : file.error();
    }

    stdfs::path top_;
};

// Every way that could lead elsewhere is left to the walk, which judges it as
// before; only a plain way through folders is taken in one step.
TEST_F(OpenBelow, TakesOnlyPlainWaysThroughFolders) {
    struct Case {
        std::string relative;
        mode_t kind;
        std::string resolved;  // below the root; empty: left to the walk
    };
    const Case cases[] = {
        {"dir/file.txt", S_IFREG, "dir/file.txt"},
        {"./dir//./file.txt", S_IFREG, "dir/file.txt"},
        {"dir", S_IFDIR, "dir"},
        {"dir/", S_IFDIR, "dir"},
        {".", S_IFDIR, ""},  // the root itself
        {"dir", S_IFREG, ""},
        {"dir/file.txt", S_IFDIR, ""},
        {"dir/file.txt/", S_IFREG, ""},
        {"link-in", S_IFREG, ""},
        {"dir-link/file.txt", S_IFREG, ""},
        {"link-out", S_IFREG, ""},
        {"../outside/file.txt", S_IFREG, ""},
        {"dir/../dir/file.txt", S_IFREG, ""},
        {"/etc/hostname", S_IFREG, ""},
        {"missing.txt", S_IFREG, ""},
        {"pipe", S_IFREG, ""},
        {std::string("dir/file.txt\0.md", 16), S_IFREG, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto below = fleet::open_below(root(), c.relative, c.kind, c.kind == S_IFDIR ? O_RDONLY | O_DIRECTORY : O_RDONLY);
        const bool root_itself = c.relative == ".";
        if (c.resolved.empty() && !root_itself) {
            EXPECT_FALSE(below.has_value()) << below->found.resolved;
            continue;
        }
        ASSERT_TRUE(below.has_value());
        EXPECT_EQ(below->root, root());
        EXPECT_EQ(below->found.resolved, root_itself ? root() : root() / c.resolved);
        EXPECT_GE(below->found.fd.get(), 0);
        struct stat meta {};
        ASSERT_EQ(::stat(below->found.resolved.c_str(), &meta), 0);
        EXPECT_TRUE(fleet::same_object(meta, below->found.meta));
    }
    // A root reached through a link is named by its canonical path.
    const auto linked = fleet::open_below(top_ / "root-link", "dir/file.txt", S_IFREG, O_RDONLY);
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->found.resolved, root() / "dir/file.txt");
    EXPECT_FALSE(fleet::open_below(top_ / "missing-root", "dir/file.txt", S_IFREG, O_RDONLY).has_value());
    EXPECT_FALSE(fleet::open_below(root() / "dir/file.txt", ".", S_IFREG, O_RDONLY).has_value());
}

// The one step itself refuses every way out and every link, whatever the
// status read before it said.
TEST_F(OpenBelow, OneStepRefusesLinksAndWaysOut) {
    const fleet::UniqueFd dir(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.get(), 0);
    struct Case {
        const char* relative;
        int error;  // 0: opened
    };
    const Case cases[] = {
        {"dir/file.txt", 0},         {"link-in", ELOOP},   {"dir-link/file.txt", ELOOP}, {"link-out", ELOOP},
        {"../outside/file.txt", EXDEV}, {"/etc/hostname", EXDEV}, {"missing.txt", ENOENT},
        {"dir/./file.txt", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto opened = fleet::open_beneath(dir.get(), c.relative, O_RDONLY);
        EXPECT_EQ(opened.has_value() ? 0 : opened.error(), c.error);
    }
}

// The canonical path of a root is kept only while the path leads to the same
// folder: a root replaced by another folder, or its link pointed elsewhere,
// is made canonical anew.
TEST_F(OpenBelow, RootsCanonicalFormFollowsItsIdentity) {
    const stdfs::path link = top_ / "root-link";
    EXPECT_EQ(read_below(link, "dir/file.txt"), "inside");
    stdfs::create_directories(top_ / "other" / "dir");
    write(top_ / "other" / "dir" / "file.txt", "other");
    stdfs::remove(link);
    stdfs::create_directory_symlink(top_ / "other", link);
    const auto below = fleet::open_below(link, "dir/file.txt", S_IFREG, O_RDONLY);
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(below->root, top_ / "other");
    EXPECT_EQ(read_below(link, "dir/file.txt"), "other");
    // The same name, a new folder.
    stdfs::rename(top_ / "other", top_ / "other.old");
    stdfs::rename(root(), top_ / "other");
    EXPECT_EQ(read_below(link, "dir/file.txt"), "inside");
    EXPECT_EQ(fleet::open_below(link, "dir/file.txt", S_IFREG, O_RDONLY)->found.resolved, top_ / "other/dir/file.txt");
}

// A folder on the way flipped to a link to the outside and back while reads
// go on: a read meets the file inside or leaves the path to the walk, and
// never serves the outside.
TEST_F(OpenBelow, RacingLinksNeverLeadOut) {
    const stdfs::path spot = root() / "flip", parked = root() / "flip.parked";
    stdfs::create_directory(spot);
    write(spot / "file.txt", "inside");
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        std::error_code ec;
        while (!done) {
            stdfs::rename(spot, parked, ec);
            stdfs::create_directory_symlink(top_ / "outside", spot, ec);
            stdfs::remove(spot, ec);
            stdfs::rename(parked, spot, ec);
        }
    });
    int served = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string read = read_below(root(), "flip/file.txt");
        EXPECT_NE(read, "outside");
        served += read == "inside";
    }
    done = true;
    flipper.join();
    EXPECT_GT(served, 0);
}

// A folder mounted below the root is crossed like any other folder: what it
// holds is found by its names there, as the walk finds it.
TEST_F(OpenBelow, CrossesMountPointsByName) {
    stdfs::create_directory(root() / "mnt");
    const auto status = testing_support::in_mount_namespace([&] {
        if (!testing_support::bind_mount(top_ / "outside", root() / "mnt")) return false;
        const auto below = fleet::open_below(root(), "mnt/file.txt", S_IFREG, O_RDONLY);
        return below && below->found.resolved == root() / "mnt/file.txt" && read_below(root(), "mnt/file.txt") == "outside";
    });
    if (status == testing_support::Namespaced::unavailable) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(status, testing_support::Namespaced::passed);
}

}  // namespace
