#include "fleet/files/judged_open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fleet/platform/os_error.hpp"
#include "fleet/platform/platform.hpp"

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
        if (next.get() < 0 && errno == EACCES && !last && walk_needs_read()) {
            // A folder one may pass through but not list, where the system
            // opens folders for reading only: the whole path is opened
            // instead, and the identity check below still proves that it is
            // the file judged.
            current = UniqueFd(::open(judged.resolved.c_str(), final_flags));
            if (current.get() < 0) return toolport::unexpected(os_error_text(errno));
            break;
        }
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

toolport::Result<FileBytes> read_judged(const Judged& judged, std::size_t cap) {
    auto opened = open_judged(judged, O_RDONLY);
    if (!opened) return toolport::unexpected(opened.error());
    const int fd = opened->get();

    struct stat st {};
    if (::fstat(fd, &st) != 0) return toolport::unexpected(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) return toolport::unexpected(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return toolport::unexpected(os_error_text(EINVAL));

    FileBytes file;
    file.size = static_cast<std::size_t>(st.st_size);
    if (file.size > cap) {
        file.over_cap = true;
        return file;
    }
    file.bytes.resize(file.size);
    std::size_t used = 0;
    while (used < file.size) {
        const ssize_t n = ::read(fd, file.bytes.data() + used, file.size - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return toolport::unexpected(os_error_text(errno));
        }
        if (n == 0) break;  // shrunk meanwhile
        used += static_cast<std::size_t>(n);
    }
    file.bytes.resize(used);
    file.size = used;
    return file;
}

}  // namespace fleet
