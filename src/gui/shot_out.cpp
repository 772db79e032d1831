#include "gui/shot_out.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <toolport/tool.hpp>

#include "fleet/files/judged_open.hpp"
#include "fleet/files/own_files.hpp"
#include "fleet/files/paths.hpp"
#include "fleet/platform/os_error.hpp"
#include "fleet/text/ascii.hpp"

namespace gui {

namespace fs = std::filesystem;
using toolport::Result;

namespace {

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string cannot_examine(const fs::path& path, const std::string& reason) {
    return "cannot examine " + quoted(path) + ": " + reason;
}

// A link that only root can have placed: root's own, directly under "/".
bool system_link(const fs::path& path, const struct stat& meta) {
    return meta.st_uid == 0 && path.parent_path() == path.root_path();
}

// The absolute path with each existing component examined without following
// it: a link refuses the path (a system link is followed), "." and ".." are
// applied to real folders. Past the first missing component the rest is
// taken as written.
Result<fs::path> walk_without_links(const fs::path& absolute) {
    fs::path current = absolute.root_path();
    for (const auto& part : absolute.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        current /= part;
        struct stat meta {};
        if (::lstat(current.c_str(), &meta) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return toolport::unexpected(cannot_examine(current, fleet::os_error_text(errno)));
        }
        if (!S_ISLNK(meta.st_mode)) continue;
        if (!system_link(current, meta)) {
            return toolport::unexpected(quoted(current) + " is a symbolic link; a screenshot is written only where no "
                                   "link leads");
        }
        std::error_code ec;
        fs::path target = fs::canonical(current, ec);
        if (ec) return toolport::unexpected(cannot_examine(current, ec.message()));
        current = std::move(target);
    }
    return current;
}

// ASCII letters in lower case: the default macOS file systems ignore case,
// so "Config" there is the config folder.
fs::path folded(const fs::path& path) { return fleet::to_ascii_lower(path.string()); }

Result<void> outside_guarded(const fs::path& path, const std::vector<Guarded>& guarded) {
    const fs::path target = folded(path);
    for (const auto& entry : guarded) {
        const fs::path root = folded(entry.path);
        if (!fleet::covers({root}, target)) continue;
        const char* relation = root == target ? " is " : " lies in ";
        return toolport::unexpected(quoted(path) + relation + entry.what +
                                    "; screenshots never write over the server's own files");
    }
    return {};
}

// An existing file may only be an earlier screenshot: a regular file that
// begins with the PNG signature. Read through the judged open, so that what
// is read is what was examined.
Result<void> replaceable(const fs::path& path) {
    struct stat meta {};
    if (::lstat(path.c_str(), &meta) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return toolport::unexpected(cannot_examine(path, fleet::os_error_text(errno)));
    }
    const auto not_png =
        toolport::unexpected(quoted(path) + " exists and is not a PNG; a screenshot replaces only an earlier one");
    if (!S_ISREG(meta.st_mode)) return not_png;
    auto fd = fleet::open_judged(fleet::Judged{path, meta}, O_RDONLY);
    if (!fd) return toolport::unexpected(cannot_examine(path, fd.error()));
    char head[png_signature.size()];
    const ssize_t got = ::pread(fd->get(), head, sizeof head, 0);
    if (got < 0) return toolport::unexpected(cannot_examine(path, fleet::os_error_text(errno)));
    if (std::string_view(head, static_cast<std::size_t>(got)) != png_signature) return not_png;
    return {};
}

Result<void> may_write_at(const fs::path& out, const std::vector<Guarded>& guarded) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(out, ec);
    if (ec) return toolport::unexpected(cannot_examine(out, ec.message()));
    auto walked = walk_without_links(absolute);
    if (!walked) return toolport::unexpected(std::move(walked.error()));
    if (auto outside = outside_guarded(*walked, guarded); !outside) return outside;
    return replaceable(*walked);
}

}  // namespace

std::vector<Guarded> guarded_paths() {
    std::vector<Guarded> guarded = fleet::own_files();
    // A PNG over an installed program would break every call to it.
    const fs::path programs = fleet::home_dir().value_or(fs::path()) / ".local" / "bin";
    for (auto [program, what] : {std::pair{"wendle", "the companion program the server runs"},
                                 std::pair{"kinemat", "the GUI program the server runs"}}) {
        std::error_code ec;
        guarded.push_back({fleet::resolve_canonical(fs::absolute(programs / program, ec)), what});
    }
    return guarded;
}

Result<void> may_write_shot(std::string_view out, const std::vector<Guarded>& guarded) {
    if (out.find('\0') != std::string_view::npos)
        return toolport::unexpected(std::string("it holds a NUL byte, which would cut the path short"));
    if (out.empty()) return {};
    if (auto refused = fleet::too_long(fleet::expand_tilde(out)); !refused.empty()) return toolport::unexpected(refused);
    if (auto as_written = may_write_at(fs::path(out), guarded); !as_written) return as_written;
    const std::string expanded = fleet::expand_tilde(out);
    if (expanded != out) return may_write_at(fs::path(expanded), guarded);
    return {};
}

}  // namespace gui
