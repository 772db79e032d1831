/*
 * Defines the perceive tools, each of which runs kinemat. check, apps and read are fixed command
 * lines under the read limit, while snapshot and wait build their options from the call's JSON.
 * screenshot is its own coroutine: it first vets `out` with may_write_shot on the file pool, then
 * builds and runs the call as an act. Afterwards, again on the file pool, it reads the PNG that
 * kinemat's reply names and inlines it as Base64. wait sets its run limit from its own time-out
 * plus a grace period.
 */
#include "gui/perceive.hpp"

#include <algorithm>
#include <limits>

#include <sys/stat.h>

#include <toolport/base64.hpp>

#include "fleet/files/judged_open.hpp"
#include "fleet/files/paths.hpp"
#include "gui/shot_out.hpp"

namespace gui {

namespace {

namespace arg = toolport::arg;

const toolport::Params snapshot_params{arg::text("app"), arg::integer("max")};

const toolport::Params screenshot_params{
    arg::text("app"),
    arg::text("region", "x,y,w,h"),
    arg::text("out", "output path (default /tmp/kinemat-shot.png)"),
    arg::boolean("path_only", "return only the path, not the image bytes"),
};

// kinemat's own wait is 8 seconds when none is given.
const toolport::Params wait_params{
    arg::text("app"),
    arg::text("role"),
    arg::text("title"),
    arg::text("text", "OCR text to wait for"),
    arg::boolean("gone", "wait for it to DISAPPEAR"),
    arg::text("pixel", "x,y to sample"),
    arg::text("hex", "#rrggbb the pixel should reach"),
    arg::boolean("stable", "wait for the screen to stop changing"),
    arg::integer("timeout", "seconds (default 8)"),
};

}  // namespace

// Each simple tool takes no arguments and always runs the same argv, with read_limit (30 s) as its
// limit.
toolport::Tool kinemat_tool_simple(std::string name, std::string description, std::vector<std::string> argv) {
    return fleet::fixed_tool(std::move(name), std::move(description),
                             {.program = &kinemat, .args = std::move(argv), .limit = read_limit});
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

fleet::Built snapshot_invocation(const json& args) {
    const toolport::Arguments in(snapshot_params, args);
    fleet::CommandLine line(kinemat, {"snapshot"});
    fleet::add_string(line, in, "app", "--app");
    fleet::add_integer(line, in, "max", "--max");
    return fleet::call_of(std::move(line), std::nullopt, read_limit);
}

toolport::Tool tool_kinemat_snapshot() {
    return toolport::Tool("kinemat_snapshot",
                          "Actionable GUI elements of an app as stable refs (e1, e2…) with role/name/bounds — the perceive "
                          "step before kinemat_click/kinemat_press. Omit app for the frontmost.",
                          toolport::schema(snapshot_params), fleet::program_handler(snapshot_invocation));
}

// ---------------------------------------------------------------- screenshot

fleet::Built screenshot_call(const json& args) {
    const toolport::Arguments in(screenshot_params, args);
    fleet::CommandLine line(kinemat, {"screenshot"});
    fleet::add_string(line, in, "app", "--app");
    fleet::add_string(line, in, "region", "--region");
    fleet::add_string(line, in, "out", "--out");
    return fleet::call_of(std::move(line), std::nullopt, read_limit);
}

// Several checks run in turn, and any failure yields nullopt rather than an error text. The
// screenshot then falls back to kinemat's reply alone.
std::optional<std::string> read_png(const std::string& path, std::size_t cap) {
    // The system would read a path only up to a NUL byte: another file.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    // The canonical path is judged, and only a regular file goes on to be read.
    auto judged = fleet::judge(fleet::resolve_canonical(path));
    if (!judged || !S_ISREG(judged->meta.st_mode)) return std::nullopt;
    // At most `cap` bytes are read. A larger file sets over_cap and is refused below instead of
    // being inlined cut short.
    auto file = fleet::read_judged(*judged, cap);
    if (!file || file->over_cap || !file->bytes.starts_with(png_signature)) return std::nullopt;
    return std::move(file->bytes);
}

ToolOutput screenshot_output(const ToolOutput& result, bool path_only) {
    // A failure and a path_only call skip the file system entirely.
    if (result.is_error || path_only) return result;
    const json reply = json::parse(result.text, nullptr, false);
    // A reply that does not parse as a JSON object, or has no string "path", is returned as
    // kinemat wrote it.
    if (!reply.is_object()) return result;
    auto path = toolport::str(reply, "path");
    if (!path) return result;
    auto png = read_png(*path);
    if (!png) return result;
    toolport::Image image{toolport::base64_encode(*png), "image/png"};
    // The reply text is kept beside the image, so the caller still sees the path.
    return ToolOutput::image_success(result.text, std::move(image));
}

namespace {

// An `out` that would replace something other than an earlier screenshot is
// refused before kinemat runs. Examining it and reading the shot (up to its
// cap) look at the file system, so both run on the file pool.
boost::asio::awaitable<ToolOutput> screenshot(json args) {
    const toolport::Arguments in(screenshot_params, args);
    // The check runs only when `out` is given. Without it, kinemat writes to its own default path
    // and nothing is vetted here.
    if (auto out = in.text("out")) {
        // guarded_paths is rebuilt on every call, so it reflects the home directory at that
        // moment.
        auto examine = [&out] { return may_write_shot(*out, guarded_paths()); };
        auto allowed = co_await toolport::blocking(toolport::Work::files, std::move(examine));
        if (!allowed) {
            ToolOutput failure = ToolOutput::failure("out '" + *out + "' refused: " + allowed.error());
            co_return failure;
        }
    }
    // screenshot_call parses the same arguments again. Any refusal it holds is answered without
    // running kinemat.
    auto call = screenshot_call(args);
    if (!call) {
        ToolOutput refused = std::move(call.error());
        co_return refused;
    }
    // Marking the call as an act keeps fleet::run from treating it as a read, since kinemat writes
    // a file.
    call->acts = true;  // it writes a file
    ToolOutput ran = co_await fleet::run(std::move(*call));
    // Reading and encoding a PNG of up to shot_cap bytes runs on the file pool. The lambda borrows
    // `ran` and `in`, which outlive the awaited work.
    auto shape = [&ran, &in] { return screenshot_output(ran, in.flag("path_only")); };
    ToolOutput output = co_await toolport::blocking(toolport::Work::files, std::move(shape));
    co_return output;
}

}  // namespace

// The handler is the screenshot coroutine itself rather than program_handler, because it adds the
// `out` check and the image step around the run.
toolport::Tool tool_kinemat_screenshot() {
    return toolport::Tool(
        "kinemat_screenshot",
        "Capture an app/window/region (or full screen) to a PNG. By default returns the image INLINE so a remote client "
        "(https://claude.ai) can see the rendered screen; set path_only:true for just the file path. Needs Screen "
        "Recording permission (kinemat_check reports readiness).",
        toolport::schema(screenshot_params), screenshot);
}

// ---------------------------------------------------------------------- wait

fleet::Built wait_invocation(const json& args) {
    const toolport::Arguments in(wait_params, args);
    fleet::CommandLine line(kinemat, {"wait"});
    fleet::add_string(line, in, "app", "--app");
    fleet::add_string(line, in, "role", "--role");
    fleet::add_string(line, in, "title", "--title");
    fleet::add_string(line, in, "text", "--text");
    fleet::add_string(line, in, "pixel", "--pixel");
    fleet::add_string(line, in, "hex", "--hex");
    fleet::add_flag(line, in, "gone", "--gone");
    fleet::add_flag(line, in, "stable", "--stable");
    fleet::add_integer(line, in, "timeout", "--timeout");
    auto run = fleet::call_of(std::move(line), std::nullopt, read_limit);
    // A refusal from call_of passes through unchanged.
    if (!run) return run;
    // An args list holding only "wait" means none of the optional arguments reached the command
    // line.
    if (run->args.size() == 1)
        return toolport::unexpected(ToolOutput::failure("need an element (app + role/title/text), a pixel + hex, or stable"));
    // kinemat polls for the wait's own time-out; the run gets five seconds
    // more (saturating: a time-out near the integer's end has no deadline).
    const std::int64_t wait = std::max<std::int64_t>(in.integer("timeout").value_or(8), 1);
    constexpr std::int64_t grace = 5;
    // Adding the grace to a time-out within 5 of the int64 maximum would overflow, so the limit
    // stays at the maximum instead.
    run->limit = wait > std::numeric_limits<std::int64_t>::max() - grace ? std::numeric_limits<std::int64_t>::max()
                                                                         : wait + grace;
    return run;
}

toolport::Tool tool_kinemat_wait() {
    return toolport::Tool("kinemat_wait",
                          "Poll until a condition holds instead of guessing with sleeps: an element appears (app + "
                          "role/title/text; gone:true inverts), a pixel reaches a colour (pixel x,y + hex), or the screen "
                          "settles (stable:true). A read — no arm gate.",
                          toolport::schema(wait_params), fleet::program_handler(wait_invocation));
}

}  // namespace gui
