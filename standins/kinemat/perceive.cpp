// kinemat check, apps, read, snapshot, screenshot and wait.
#include <sstream>

#include <toolport/base64.hpp>

#include "common/args.hpp"
#include "common/png.hpp"
#include "gui/shot_out.hpp"
#include "kinemat/cdp.hpp"
#include "kinemat/commands.hpp"

namespace standin::kinemat {

namespace {

// Where a screenshot goes without --out: under the fleet home, with the rest
// of the stand-in's data (the real kinemat writes /tmp/kinemat-shot.png).
fs::path default_shot(const Context& context) { return context.home / "kinemat" / "kinemat-shot.png"; }
// Placeholder sizes when no region is given. A region's sides are capped at largest_side, so a
// 5000x300 region gives a 1280x300 placeholder.
constexpr int default_width = 320, default_height = 200, largest_side = 1280;

// Shared guard for the subcommands that take no arguments. Callers treat a nonzero status as a
// refusal, so the empty Reply returned here must read as status 0.
Reply no_arguments(std::string_view name, Argv args) {
    if (!args.empty()) return usage_error("kinemat " + std::string(name), "takes no arguments");
    return {};
}

}  // namespace

// Both permissions are answered as false whatever the machine, with the reason in the standin
// field.
Reply check(const Context&, Argv args) {
    if (auto refused = no_arguments("check", args); refused.status != 0) return refused;
    json answer = {{"accessibility", false},
                   {"screenRecording", false},
                   {"standin", std::string(no_gui) + ": acts are refused; screenshots are placeholder PNGs"}};
    return ok_json(answer);
}

// The app list is always empty.
Reply apps(const Context&, Argv args) {
    if (auto refused = no_arguments("apps", args); refused.status != 0) return refused;
    return ok_json(json{{"apps", json::array()}, {"standin", std::string(no_gui) + ": no apps run on a screen here"}});
}

// Window and focused are answered as JSON null, not left out.
Reply read(const Context&, Argv args) {
    if (auto refused = no_arguments("read", args); refused.status != 0) return refused;
    return ok_json(json{{"window", nullptr}, {"focused", nullptr}, {"standin", no_gui}});
}

// --max is still checked as a whole number, but the element list is always empty. --app is echoed
// back, or null when absent.
Reply snapshot(const Context&, Argv args) {
    auto parsed = parse_for("kinemat snapshot", args, {.values = {"--app", "--max"}});
    if (!parsed) return parsed.error();
    if (auto max = parsed->value("--max"); max && !integer(*max)) {
        return usage_error("kinemat snapshot", "--max must be a whole number");
    }
    json answer = {{"app", parsed->value("--app") ? json(*parsed->value("--app")) : json(nullptr)},
                   {"elements", json::array()},
                   {"standin", no_gui}};
    return ok_json(answer);
}

// Each comma piece must parse as an integer, there must be exactly four, and width and height must
// be at least 1; negative x or y pass. Example: '10,20,300,200' gives Region{10,20,300,200}, while
// '10,20,0,5' and '1,2,3' give nullopt.
std::optional<Region> read_region(std::string_view text) {
    std::vector<long> parts;
    std::istringstream pieces{std::string(text)};
    for (std::string piece; std::getline(pieces, piece, ',');) {
        auto value = integer(piece);
        if (!value) return std::nullopt;
        parts.push_back(static_cast<long>(*value));
    }
    if (parts.size() != 4 || parts[2] < 1 || parts[3] < 1) return std::nullopt;
    return Region{parts[0], parts[1], parts[2], parts[3]};
}

namespace {

// Reads a big-endian 32-bit value starting at `at`. Bytes past the end are not read, so a short
// string gives a smaller value. In a PNG, offsets 16 and 20 hold the IHDR width and height.
std::uint32_t be32_at(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4 && i < bytes.size(); ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The active tab of the demo's browser as PNG bytes, clipped to the region
// when one is given; failure says why nothing was captured.
Result<std::string> capture_browser(int port, const std::optional<Region>& region) {
    // Without a region the whole viewport is captured. The clip uses scale 1, so its width and
    // height come back as image pixels.
    json params = {{"format", "png"}};
    if (region) {
        params["clip"] = {{"x", region->x}, {"y", region->y}, {"width", region->width},
                          {"height", region->height}, {"scale", 1}};
    }
    // cdp::on_tab is given no tab here and waits up to 20 seconds for the call.
    auto captured = cdp::on_tab(
        port, std::nullopt,
        [&params](cdp::Session& session, const cdp::Tab&) {
            return session.call("Page.captureScreenshot", params);
        },
        std::chrono::seconds(20));
    if (!captured) return toolport::unexpected(captured.error());
    // The reply carries the image base64-encoded in its data field. A missing field is taken as
    // empty and fails the check below.
    auto png = toolport::base64_decode(captured->value("data", ""));
    // The check asks for at least 24 bytes with IHDR at offset 12. That is the PNG layout be32_at
    // relies on later to read the width and height.
    if (!png || png->size() < 24 || png->substr(12, 4) != "IHDR") {
        return toolport::unexpected("the browser on DevTools port " + std::to_string(port) + " answered no PNG");
    }
    return std::move(*png);
}

}  // namespace

// The steps run in order. First --region and --out are checked, and gui::may_write_shot rules on
// the path before anything is captured. Then the browser on the recorded DevTools port is tried,
// with a placeholder as the fallback. Last the file is written, and the answered width and height
// are read from the written PNG's header.
Reply screenshot(const Context& context, Argv args) {
    constexpr std::string_view command = "kinemat screenshot";
    auto parsed = parse_for(command, args, {.values = {"--app", "--region", "--out"}});
    if (!parsed) return parsed.error();
    if (!parsed->positional.empty())
        return usage_error(command, "usage: screenshot [--app A] [--region x,y,w,h] [--out PATH]");
    std::optional<Region> region;
    if (auto text = parsed->value("--region")) {
        region = read_region(*text);
        if (!region) return usage_error(command, "--region must be x,y,w,h with a positive width and height");
    }
    // Without --out the shot goes to default_shot. An explicit empty --out is refused on the next
    // line.
    const std::string out = parsed->value("--out").value_or(default_shot(context).string());
    if (out.empty()) return usage_error(command, "--out must name a file");
    if (auto allowed = gui::may_write_shot(out, gui::guarded_paths()); !allowed)
        return fail(std::string(command) + ": --out '" + out + "' refused: " + allowed.error());
    const fs::path path = fs::absolute(out);

    std::string png, note;
    // With no recorded port nothing is tried. The note stays empty until the placeholder branch
    // fills it.
    if (auto port = cdp::recorded_port(context)) {
        auto captured = capture_browser(*port, region);
        if (captured) {
            png = std::move(*captured);
            note = std::string(no_gui) + "; this is the active tab of the demo's headless browser (DevTools port " +
                   std::to_string(*port) + "), not the screen";
        } else {
            note = std::string(no_gui) + "; the demo's browser was not captured (" + captured.error() +
                   "), so the PNG is a placeholder";
        }
    }
    if (png.empty()) {
        // The placeholder follows the region's size up to largest_side, else it is 320x200.
        const int width = region ? static_cast<int>(std::min<long>(region->width, largest_side)) : default_width;
        const int height = region ? static_cast<int>(std::min<long>(region->height, largest_side)) : default_height;
        png = encode_png(placeholder_image(width, height), "kinemat stand-in placeholder: no screen was captured");
        if (note.empty()) note = std::string(no_gui) + "; the PNG is a placeholder, not a capture";
    }
    if (auto written = write_text(path, png); !written) return fail(std::string(command) + ": " + written.error());
    // For a placeholder from region 0,0,2000,50 this answers width 1280 and height 50.
    json answer = {{"path", path.string()},
                   {"width", be32_at(png, 16)},
                   {"height", be32_at(png, 20)},
                   {"standin", note}};
    return ok_json(answer);
}

// All options are still parsed, so a bad option gives its parse error. Any valid call then fails
// at once.
Reply wait(const Context&, Argv args) {
    auto parsed = parse_for("kinemat wait", args,
                            {.values = {"--app", "--role", "--title", "--text", "--pixel", "--hex", "--timeout"},
                             .flags = {"--gone", "--stable"}});
    if (!parsed) return parsed.error();
    return fail(std::string(no_gui) + ": the condition cannot be observed, so the wait fails at once");
}

}  // namespace standin::kinemat
