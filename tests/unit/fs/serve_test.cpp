// Serving a window of a file: the range served never passes the total the
// header reports, and no tail promises bytes past the end of the file.
#include "fs/serve.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "unit/fleet/support.hpp"

namespace {

namespace fs = std::filesystem;
using fsaccess::ReadWindow;

class FsReadServe : public ::testing::Test {
protected:
    FsReadServe() : root_(fs::canonical(scratch_.path())) { policy_.allow.push_back(root_); }

    std::string file(const std::string& name, const std::string& bytes) {
        testing_support::write_file(root_ / name, bytes);
        return (root_ / name).string();
    }
    std::string served(const std::string& path, const ReadWindow& window) {
        auto outcome = fsaccess::fs_read_serve(path, window, policy_);
        if (!outcome) return "refused: " + std::string(fsaccess::reason_code(outcome.error().reason));
        return outcome->text;
    }

    testing_support::ScratchDir scratch_;
    fs::path root_;
    fsaccess::FsPolicy policy_;
};

TEST_F(FsReadServe, AFileEndingInsideACharacterHasNoTail) {
    // "€" is E2 82 AC; the files hold its first two bytes only at their end.
    const auto cut = file("cut.txt", "abc\xE2\x82");
    const auto later = file("later.txt", "abc\xE2\x82\xACz\xE2\x82");
    struct Case {
        std::string path;
        ReadWindow window;
        std::string text;
    };
    const Case cases[] = {
        {cut, {}, "==== " + cut + " (5 bytes total; served 0..5) ====\nabc"},
        {cut, {1, true, 100, true}, "==== " + cut + " (5 bytes total; served 1..5) ====\nbc"},
        {cut, {3, false, fsaccess::read_cap, true}, "==== " + cut + " (5 bytes total; served 3..5) ====\n"},
        // Cut by the window, not by the file: the tail points at the character.
        {later, {0, true, 4, true},
         "==== " + later + " (9 bytes total; served 0..4) ====\nabc\n… 6 bytes remain — continue with offset 3"},
        {later, {3, true, 100, true}, "==== " + later + " (9 bytes total; served 3..9) ====\n\xE2\x82\xACz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(served(c.path, c.window), c.text);
    }
}

// A writer keeps appending (and now and then starts over) while the file is
// read: every answer stays within the size it reports.
TEST_F(FsReadServe, AGrowingFileIsReadOnlyUpToTheSizeReported) {
    const auto path = file("growing.log", std::string(1000, 'x'));
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        for (std::size_t written = 1000; fd >= 0 && !stop; ++written) {
            if (::write(fd, "y", 1) != 1) break;
            if (written > 100000 && ::ftruncate(fd, 1000) == 0) written = 1000;
        }
        if (fd >= 0) ::close(fd);
    });
    const std::regex header(R"(\((\d+) bytes total; served 0\.\.(\d+)\) ====)");
    for (int i = 0; i < 300; ++i) {
        const std::string text = served(path, {0, true, fsaccess::read_cap, true});
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, header)) << text.substr(0, 200);
        ASSERT_LE(std::stoull(match[2]), std::stoull(match[1])) << "round " << i;
    }
    stop = true;
    writer.join();
}

}  // namespace
