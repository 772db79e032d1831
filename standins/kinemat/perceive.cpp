// kinemat check, apps, read, snapshot, screenshot and wait.
#include <sstream>

#include "common/args.hpp"
#include "common/png.hpp"
#include "gui/shot_out.hpp"
#include "kinemat/commands.hpp"

namespace standin::kinemat {

namespace {

constexpr std::string_view default_shot = "/tmp/kinemat-shot.png";
constexpr int default_width = 320, default_height = 200, largest_side = 1280;

Reply no_arguments(std::string_view name, Argv args) {
    if (!args.empty()) return usage_error("kinemat " + std::string(name), "takes no arguments");
    return {};
}

}  // namespace

Reply check(const Context&, Argv args) {
    if (auto refused = no_arguments("check", args); refused.status != 0) return refused;
    json answer = {{"accessibility", false},
                   {"screenRecording", false},
                   {"standin", std::string(no_gui) + ": acts are refused; screenshots are placeholder PNGs"}};
    return ok_json(answer);
}

Reply apps(const Context&, Argv args) {
    if (auto refused = no_arguments("apps", args); refused.status != 0) return refused;
    return ok_json(json::array());
}

Reply read(const Context&, Argv args) {
    if (auto refused = no_arguments("read", args); refused.status != 0) return refused;
    return ok_json(json{{"window", nullptr}, {"focused", nullptr}, {"standin", no_gui}});
}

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

Reply screenshot(const Context&, Argv args) {
    constexpr std::string_view command = "kinemat screenshot";
    auto parsed = parse_for(command, args, {.values = {"--app", "--region", "--out"}});
    if (!parsed) return parsed.error();
    if (!parsed->positional.empty())
        return usage_error(command, "usage: screenshot [--app A] [--region x,y,w,h] [--out PATH]");
    int width = default_width, height = default_height;
    if (auto text = parsed->value("--region")) {
        auto region = read_region(*text);
        if (!region) return usage_error(command, "--region must be x,y,w,h with a positive width and height");
        width = static_cast<int>(std::min<long>(region->width, largest_side));
        height = static_cast<int>(std::min<long>(region->height, largest_side));
    }
    const std::string out = parsed->value("--out").value_or(std::string(default_shot));
    if (out.empty()) return usage_error(command, "--out must name a file");
    if (auto refused = gui::shot_out_refusal(out, gui::guarded_paths()))
        return fail(std::string(command) + ": --out '" + out + "' refused: " + *refused);
    const fs::path path = fs::absolute(out);
    const std::string png =
        encode_png(placeholder_image(width, height), "kinemat stand-in placeholder: no screen was captured");
    if (auto written = write_text(path, png); !written) return fail(std::string(command) + ": " + written.error());
    json answer = {{"path", path.string()},
                   {"width", width},
                   {"height", height},
                   {"standin", std::string(no_gui) + "; the PNG is a placeholder, not a capture"}};
    return ok_json(answer);
}

Reply wait(const Context&, Argv args) {
    auto parsed = parse_for("kinemat wait", args,
                            {.values = {"--app", "--role", "--title", "--text", "--pixel", "--hex", "--timeout"},
                             .flags = {"--gone", "--stable"}});
    if (!parsed) return parsed.error();
    return fail(std::string(no_gui) + ": the condition cannot be observed, so the wait fails at once");
}

}  // namespace standin::kinemat
