#include "gui/perceive.hpp"

#include <algorithm>
#include <limits>

#include <sys/stat.h>

#include "fleet/base64.hpp"
#include "fleet/judged_open.hpp"
#include "fleet/paths.hpp"
#include "gui/shot_out.hpp"
#include "knowledge/confine.hpp"

namespace gui {

namespace {

boost::asio::awaitable<ToolOutput> run_fixed(std::vector<std::string> argv) {
    auto result = co_await run_kinemat(std::move(argv), read_limit);
    co_return result.output();
}

}  // namespace

toolport::Tool kinemat_tool_simple(std::string name, std::string description, std::vector<std::string> argv) {
    return toolport::Tool(std::move(name), std::move(description), object_schema(json::object()),
                          [argv = std::move(argv)](json) { return run_fixed(argv); });
}

toolport::Tool tool_kinemat_check() {
    return kinemat_tool_simple("kinemat_check",
                               "kinemat permission readiness: Accessibility (acts + AX reads) and Screen Recording "
                               "(screenshots). Call before other kinemat_* tools.",
                               {"check"});
}

toolport::Tool tool_kinemat_apps() {
    return kinemat_tool_simple(
        "kinemat_apps",
        "Running macOS apps as JSON: name, bundleId, pid, active — the target list for kinemat_snapshot/kinemat_press.",
        {"apps"});
}

toolport::Tool tool_kinemat_read() {
    return kinemat_tool_simple("kinemat_read",
                               "Focused window title + focused element text — the cheapest 'where is the user' perceive.",
                               {"read"});
}

// ------------------------------------------------------------------ snapshot

Built snapshot_invocation(const json& args) {
    fleet::CommandLine line(kinemat_reader, {"snapshot"});
    fleet::add_string(line, args, "app", "--app");
    add_int(line, args, "max", "--max");
    return invocation_of(std::move(line), read_limit);
}

toolport::Tool tool_kinemat_snapshot() {
    json properties = {{"app", property("string")}, {"max", property("integer")}};
    return kinemat_tool("kinemat_snapshot",
                        "Actionable GUI elements of an app as stable refs (e1, e2…) with role/name/bounds — the perceive "
                        "step before kinemat_click/kinemat_press. Omit app for the frontmost.",
                        object_schema(std::move(properties)), snapshot_invocation);
}

// ---------------------------------------------------------------- screenshot

std::expected<std::vector<std::string>, ToolOutput> screenshot_args(const json& args) {
    fleet::CommandLine line(kinemat_reader, {"screenshot"});
    fleet::add_string(line, args, "app", "--app");
    fleet::add_string(line, args, "region", "--region");
    fleet::add_string(line, args, "out", "--out");
    return std::move(line).finish();
}

std::optional<std::string> read_png(const std::string& path, std::size_t cap) {
    // The system would read a path only up to a NUL byte: another file.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    auto judged = fleet::judge(fleet::resolve_canonical(path));
    if (!judged || !S_ISREG(judged->meta.st_mode)) return std::nullopt;
    auto file = knowledge::read_judged(*judged, cap);
    if (!file || file->over_cap || !file->bytes.starts_with(png_signature)) return std::nullopt;
    return std::move(file->bytes);
}

ToolOutput screenshot_output(const fleet::RunResult& result, bool path_only) {
    if (result.failed || path_only) return result.output();
    const json reply = json::parse(result.text, nullptr, false);
    if (!reply.is_object()) return result.output();
    auto path = toolport::str(reply, "path");
    if (!path) return result.output();
    auto png = read_png(*path);
    if (!png) return result.output();
    toolport::Image image{fleet::base64_encode(*png), "image/png"};
    return ToolOutput::image_success(result.text, std::move(image));
}

namespace {

// An `out` that would replace something other than an earlier screenshot is
// refused before kinemat runs. Examining it and reading the shot (up to its
// cap) look at the file system, so both run on the file pool.
boost::asio::awaitable<ToolOutput> screenshot(json args) {
    if (auto out = toolport::str(args, "out")) {
        auto examine = [&out] { return shot_out_refusal(*out, guarded_paths()); };
        auto refused = co_await toolport::blocking(toolport::Work::files, std::move(examine));
        if (refused) {
            ToolOutput failure = ToolOutput::failure("out '" + *out + "' refused: " + *refused);
            co_return failure;
        }
    }
    auto argv = screenshot_args(args);
    if (!argv) {
        ToolOutput refused = std::move(argv.error());
        co_return refused;
    }
    auto result = co_await run_kinemat(std::move(*argv), read_limit);
    auto shape = [&result, &args] { return screenshot_output(result, toolport::flag(args, "path_only")); };
    ToolOutput output = co_await toolport::blocking(toolport::Work::files, std::move(shape));
    co_return output;
}

}  // namespace

toolport::Tool tool_kinemat_screenshot() {
    json properties = {
        {"app", property("string")},
        {"region", property("string", "x,y,w,h")},
        {"out", property("string", "output path (default /tmp/kinemat-shot.png)")},
        {"path_only", property("boolean", "return only the path, not the image bytes")},
    };
    return toolport::Tool(
        "kinemat_screenshot",
        "Capture an app/window/region (or full screen) to a PNG. By default returns the image INLINE so a remote client "
        "(https://claude.ai) can see the rendered screen; set path_only:true for just the file path. Needs Screen "
        "Recording permission (kinemat_check reports readiness).",
        object_schema(std::move(properties)), screenshot);
}

// ---------------------------------------------------------------------- wait

Built wait_invocation(const json& args) {
    fleet::CommandLine line(kinemat_reader, {"wait"});
    fleet::add_string(line, args, "app", "--app");
    fleet::add_string(line, args, "role", "--role");
    fleet::add_string(line, args, "title", "--title");
    fleet::add_string(line, args, "text", "--text");
    fleet::add_string(line, args, "pixel", "--pixel");
    fleet::add_string(line, args, "hex", "--hex");
    add_flag(line, args, "gone", "--gone");
    add_flag(line, args, "stable", "--stable");
    add_int(line, args, "timeout", "--timeout");
    auto run = invocation_of(std::move(line), read_limit);
    if (!run) return run;
    if (run->args.size() == 1)
        return std::unexpected(ToolOutput::failure("need an element (app + role/title/text), a pixel + hex, or stable"));
    // kinemat polls for the wait's own time-out; the run gets five seconds
    // more (saturating: a time-out near the integer's end has no deadline).
    const std::int64_t wait = std::max<std::int64_t>(toolport::int64(args, "timeout").value_or(8), 1);
    constexpr std::int64_t grace = 5;
    run->limit = wait > std::numeric_limits<std::int64_t>::max() - grace ? std::numeric_limits<std::int64_t>::max()
                                                                         : wait + grace;
    return run;
}

toolport::Tool tool_kinemat_wait() {
    json properties = {
        {"app", property("string")},
        {"role", property("string")},
        {"title", property("string")},
        {"text", property("string", "OCR text to wait for")},
        {"gone", property("boolean", "wait for it to DISAPPEAR")},
        {"pixel", property("string", "x,y to sample")},
        {"hex", property("string", "#rrggbb the pixel should reach")},
        {"stable", property("boolean", "wait for the screen to stop changing")},
        {"timeout", property("integer", "seconds (default 8)")},
    };
    return kinemat_tool("kinemat_wait",
                        "Poll until a condition holds instead of guessing with sleeps: an element appears (app + "
                        "role/title/text; gone:true inverts), a pixel reaches a colour (pixel x,y + hex), or the screen "
                        "settles (stable:true). A read — no arm gate.",
                        object_schema(std::move(properties)), wait_invocation);
}

}  // namespace gui
