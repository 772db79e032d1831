// The screenshot's result against real files: inline only a PNG of bounded
// size; the text alone for everything else.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <toolport/base64.hpp>

#include "gui/perceive.hpp"
#include "unit/fleet/support.hpp"

namespace {

using testing_support::ScratchDir;
using testing_support::write_file;
using toolport::json;
using toolport::ToolOutput;

// The standard eight-byte PNG signature, which the rows below put at the start of a file to make
// it a PNG.
const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

// Each test gets its own scratch directory, and named mimics kinemat's success output so
// screenshot_output can find the file path in it.
class Screenshot : public ::testing::Test {
protected:
    // The runner's success naming `path` the way kinemat does.
    static ToolOutput named(const std::string& path) { return ToolOutput::success(json{{"path", path}}.dump()); }

    std::string file(const char* name, const std::string& bytes) {
        write_file(dir_.path() / name, bytes);
        return (dir_.path() / name).string();
    }

    ScratchDir dir_;
};

// The bytes include a NUL and 0xFF, so the file must be read as binary and base64-encoded whole.
// The image is attached after the runner's text, which is unchanged.
TEST_F(Screenshot, PngIsInlinedAfterTheText) {
    const std::string bytes = png_signature + std::string("\0\xFFrest", 6);
    const auto result = named(file("shot.png", bytes));
    const auto output = gui::screenshot_output(result, false);
    const toolport::Image image{toolport::base64_encode(bytes), "image/png"};
    EXPECT_EQ(output, ToolOutput::image_success(result.text, image));
}

// Every row falls back to success with the runner's own text, never to a failure. That covers
// output it cannot parse, a path of the wrong type, and a file it cannot or must not read as a
// PNG.
TEST_F(Screenshot, TextAloneOtherwise) {
    const std::string png = file("shot.png", png_signature + "data");
    const std::string text_file = file("notes.txt", "secret: not an image");
    const std::string fifo = (dir_.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<const char*, ToolOutput> cases[] = {
        {"output that is not JSON", ToolOutput::success("saved to " + png)},
        {"JSON that is not an object", ToolOutput::success(json::array({png}).dump())},
        {"path of another type", ToolOutput::success(R"({"path":3})")},
        {"no such file", named((dir_.path() / "missing.png").string())},
        {"a file that is not a PNG", named(text_file)},
        {"a directory", named(dir_.path().string())},
        {"a FIFO is not opened for reading", named(fifo)},
        {"a NUL byte in the path", named(png + std::string(1, '\0') + "x")},
    };
    for (const auto& [name, result] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(gui::screenshot_output(result, false), ToolOutput::success(result.text));
    }
    // path_only: the text alone, however readable the file.
    EXPECT_EQ(gui::screenshot_output(named(png), true), ToolOutput::success(named(png).text));
    // A failure stays the runner's failure.
    EXPECT_EQ(gui::screenshot_output(ToolOutput::failure("Screen Recording not granted"), false),
              ToolOutput::failure("Screen Recording not granted"));
}

// The cap is inclusive. A 100-byte file (8 signature bytes plus 92) is read at a cap of 100 and
// refused at 99. A file shorter than the signature is refused even under the cap.
TEST_F(Screenshot, SizeCap) {
    const std::string png = file("shot.png", png_signature + std::string(92, 'x'));  // 100 bytes
    EXPECT_TRUE(gui::read_png(png, 100).has_value());
    EXPECT_FALSE(gui::read_png(png, 99).has_value());
    EXPECT_FALSE(gui::read_png(file("short.png", png_signature.substr(0, 7)), 100).has_value());
}

}  // namespace
