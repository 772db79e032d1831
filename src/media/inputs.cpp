/*
 * Keeps media tools from handing protected local files to the companion. inputs_checked wraps a
 * program handler so that each call first reads the input paths from its arguments. It then checks
 * them with refused_input on the file pool and runs the program only when no path is refused.
 */
#include "media/inputs.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "fleet/files/own_files.hpp"
#include "fleet/files/paths.hpp"
#include "fleet/files/secret.hpp"

namespace media {

namespace fs = std::filesystem;
using toolport::json;
using toolport::ToolOutput;

namespace {

bool is_url(std::string_view text) {
    const auto scheme = text.find("://");
    return scheme != std::string_view::npos && scheme > 0 &&
           text.substr(0, scheme).find_first_of("/\\") == std::string_view::npos;
}

std::optional<std::string> refused_one(const std::string& path, const std::vector<fleet::OwnFile>& own) {
    const std::string quoted = "input '" + path + "' refused: ";
    const std::string expanded = fleet::expand_tilde(path);
    if (auto long_one = fleet::too_long(expanded); !long_one.empty()) return quoted + long_one;
    std::error_code ec;
    // The error_code overload of absolute reports a failure instead of throwing.
    const fs::path resolved = fleet::resolve_canonical(fs::absolute(expanded, ec));
    struct stat meta {};
    // A file that does not exist is judged only by is_secret_path on its path text.
    const bool exists = ::stat(resolved.c_str(), &meta) == 0;
    if (fleet::is_secret_path(resolved) || (exists && fleet::is_token_file(meta))) {
        return quoted + "it is a secret-class file, and media tools never hand one on";
    }
    if (auto what = exists ? fleet::own_file_at(resolved, meta, own) : std::nullopt) {
        return quoted + "it is " + *what + ", one of the server's own files, and media tools never hand one on";
    }
    return std::nullopt;
}

// Takes everything by value, so the frame holds no reference to the handler.
boost::asio::awaitable<ToolOutput> checked_answer(toolport::Handler run, std::vector<std::string> paths, json args) {
    // With no paths the file-pool hop is skipped. A refusal comes back as a failure, and the
    // program never runs.
    if (!paths.empty()) {
        auto check = [paths = std::move(paths)] { return refused_input(paths); };
        auto refused = co_await toolport::blocking(toolport::Work::files, std::move(check));
        if (refused) co_return ToolOutput::failure(std::move(*refused));
    }
    co_return co_await run(std::move(args));
}

}  // namespace

std::optional<std::string> refused_input(const std::vector<std::string>& paths) {
    // The own-file list is computed once per call and shared by every path. The first refused path
    // ends the loop.
    const auto own = fleet::own_files();
    for (const auto& path : paths) {
        if (path.empty() || is_url(path)) continue;
        if (auto refused = refused_one(path, own)) return refused;
    }
    return std::nullopt;
}

toolport::Handler inputs_checked(fleet::Builder build, Inputs inputs, fleet::Shaper shape) {
    toolport::Handler run = fleet::program_handler(fleet::acting(std::move(build)), shape);
    return [run = std::move(run), inputs](json args) {
        auto paths = inputs(args);  // before the arguments move into the call
        return checked_answer(run, std::move(paths), std::move(args));
    };
}

}  // namespace media
