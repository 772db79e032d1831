/*
 * Finds the name this node goes by, trying sources in order: a non-blank WENDLE_NODE variable,
 * then the trimmed node file under the config root (read on the blocking file pool), then the
 * output of the hostname program, and finally "localhost". Each source counts only when its
 * trimmed text is non-empty.
 */
#include "fleet/node.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <variant>

#include "fleet/files/paths.hpp"
#include "fleet/process/process.hpp"

namespace fleet {

namespace {

// found_fleet_home wins; otherwise ~/.claude counts only when it is a directory, and an error from
// that check counts as absent.
std::optional<fs::path> config_root() {
    if (auto fleet = found_fleet_home()) return fleet;
    auto home = home_dir();
    if (!home) return std::nullopt;
    std::error_code ec;
    if (fs::is_directory(*home / ".claude", ec)) return *home / ".claude";
    return std::nullopt;
}

// The file's trimmed text; empty when it cannot be read as UTF-8 text.
std::string read_trimmed(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string content(std::istreambuf_iterator<char>(in), {});
    if (!toolport::valid_utf8(content)) return {};
    return toolport::trim(content);
}

}  // namespace

boost::asio::awaitable<std::string> fleet_node_id() {
    if (const char* node = std::getenv("WENDLE_NODE")) {
        if (auto name = toolport::trim(node); !name.empty()) co_return name;
    }
    auto read_config = [] {
        auto root = config_root();
        return root ? read_trimmed(*root / "config" / "node") : std::string();
    };
    if (auto name = co_await toolport::blocking(toolport::Work::files, std::move(read_config)); !name.empty()) co_return name;
    // A hung `hostname` must not hang the call that asked for the node name.
    Command hostname{.program = "hostname", .limit = std::chrono::seconds(10)};
    auto outcome = co_await run_process(std::move(hostname));
    // Any exit counts, whatever its code or signal, as long as the output is UTF-8; a time-out or
    // a failure to start falls through to "localhost".
    if (auto* exited = std::get_if<Exited>(&outcome); exited && toolport::valid_utf8(exited->out)) {
        if (auto name = toolport::trim(exited->out); !name.empty()) co_return name;
    }
    std::string fallback = "localhost";
    co_return fallback;
}

}  // namespace fleet
