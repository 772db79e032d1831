/*
 * Opens a file through a path that was checked earlier, and only if it is still the object that
 * was checked. judge records the stat of the resolved path, following links. open_judged later
 * walks that path from the root one component at a time with openat, follows no symbolic link,
 * then fstats what it reached and compares that with the record through same_object. Callers
 * judge, decide on the recorded metadata, then open, so a replacement in between fails the open.
 */
#include "fleet/judged_open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fleet/os_error.hpp"
#include "fleet/platform.hpp"

namespace fleet {

toolport::Result<Judged> judge(const std::filesystem::path& resolved) {
    Judged judged{resolved, {}};
    if (::stat(resolved.c_str(), &judged.meta) != 0) return toolport::unexpected(os_error_text(errno));
    return judged;
}

toolport::Result<UniqueFd> open_judged(const Judged& judged, int flags) {
    std::vector<std::string> names;
    for (const auto& part : judged.resolved.relative_path()) {
        if (!part.empty()) names.push_back(part.string());
    }
    if (!judged.resolved.is_absolute()) return toolport::unexpected(std::string("the path is not absolute"));
    // O_NONBLOCK keeps an open of a FIFO from waiting for the other end, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int final_flags = flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // Directories on the way are opened only to be walked through.
    const int walk = walk_flags();
    UniqueFd current(::open("/", names.empty() ? final_flags : walk));
    if (current.get() < 0) return toolport::unexpected(os_error_text(errno));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // The judged path is fully resolved: a "." or ".." here means it was not.
        if (name == "." || name == "..") return toolport::unexpected(os_error_text(ELOOP));
        const bool last = i + 1 == names.size();
        UniqueFd next(::openat(current.get(), name.c_str(), last ? final_flags : walk));
        if (next.get() < 0) return toolport::unexpected(os_error_text(errno));
        current = std::move(next);
    }
    struct stat opened {};
    if (::fstat(current.get(), &opened) != 0) return toolport::unexpected(os_error_text(errno));
    if (!same_object(opened, judged.meta)) {
        return toolport::unexpected(std::string("the path was replaced after it was checked"));
    }
    return current;
}

}  // namespace fleet
