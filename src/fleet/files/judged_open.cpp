#include "fleet/files/judged_open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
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

namespace {

// Reads an open regular file whole, or only learns its size when that
// exceeds `cap` bytes; only up to the size found, so a file growing meanwhile
// cannot outgrow the cap.
toolport::Result<FileBytes> read_open(int fd, std::size_t cap) {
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

}  // namespace

toolport::Result<FileBytes> read_judged(const Judged& judged, std::size_t cap) {
    auto opened = open_judged(judged, O_RDONLY);
    if (!opened) return toolport::unexpected(opened.error());
    return read_open(opened->get(), cap);
}

toolport::Result<UniqueFd> open_located(Located& located, int flags) {
    if (located.fd.get() >= 0) return std::move(located.fd);
    return open_judged(located, flags);
}

toolport::Result<FileBytes> read_located(Located& located, std::size_t cap) {
    auto opened = open_located(located, O_RDONLY);
    if (!opened) return toolport::unexpected(opened.error());
    return read_open(opened->get(), cap);
}

namespace {

// The canonical forms of the folders met, by the path that led to each, with
// the device and inode found there when the form was made.
class CanonicalForms {
public:
    std::optional<std::filesystem::path> find(const std::string& path, const struct stat& meta) {
        const std::lock_guard lock(mutex_);
        const auto known = forms_.find(path);
        if (known == forms_.end() || !same_object(known->second.meta, meta)) return std::nullopt;
        return known->second.canonical;
    }

    void keep(const std::string& path, const struct stat& meta, const std::filesystem::path& canonical) {
        const std::lock_guard lock(mutex_);
        // Roots of many projects over a long run: start afresh rather than grow.
        if (forms_.size() >= max_forms) forms_.clear();
        forms_.insert_or_assign(path, Form{meta, canonical});
    }

private:
    struct Form {
        struct stat meta;
        std::filesystem::path canonical;
    };
    static constexpr std::size_t max_forms = 256;
    std::mutex mutex_;
    std::unordered_map<std::string, Form> forms_;
};

CanonicalForms& canonical_forms() {
    static CanonicalForms forms;
    return forms;
}

// The names of a relative path, "." and empty ones left out; none when one
// of them is "..".
std::optional<std::vector<std::string_view>> plain_names(std::string_view relative) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        const auto name = relative.substr(start, end - start);
        if (name == "..") return std::nullopt;
        if (!name.empty() && name != ".") names.push_back(name);
        start = end + 1;
    }
    return names;
}

}  // namespace

std::optional<std::filesystem::path> canonical_folder(const std::filesystem::path& path, const struct stat& meta) {
    auto& forms = canonical_forms();
    if (auto known = forms.find(path.native(), meta)) return known;
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    // The form must name the folder whose status was read, not one put there since.
    struct stat named {};
    if (ec || ::stat(canonical.c_str(), &named) != 0 || !same_object(named, meta)) return std::nullopt;
    forms.keep(path.native(), meta, canonical);
    return canonical;
}

std::optional<Below> open_below(const std::filesystem::path& root, std::string_view relative, mode_t kind, int flags) {
    if (!opens_beneath() || relative.starts_with('/') || relative.contains('\0')) return std::nullopt;
    const auto names = plain_names(relative);
    if (!names) return std::nullopt;
    // The root itself may be reached through links: only what lies below it may not.
    const UniqueFd dir(::open(root.c_str(), walk_flags() & ~O_NOFOLLOW));
    struct stat root_meta {};
    if (dir.get() < 0 || ::fstat(dir.get(), &root_meta) != 0) return std::nullopt;
    auto canonical = canonical_folder(root, root_meta);
    if (!canonical) return std::nullopt;

    const std::string path = names->empty() ? "." : std::string(relative);
    // Only a regular file or a folder is ever opened: a device's open acts on
    // the device. Its status is read first, and what gets opened must be it.
    struct stat seen {};
    if (::fstatat(dir.get(), path.c_str(), &seen, 0) != 0 || (seen.st_mode & S_IFMT) != kind) return std::nullopt;
    auto opened = open_beneath(dir.get(), path.c_str(), flags | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::nullopt;
    Below below{std::move(*canonical), Located{Judged{{}, {}}, std::move(*opened)}};
    Located& found = below.found;
    if (::fstat(found.fd.get(), &found.meta) != 0 || !same_object(found.meta, seen)) return std::nullopt;
    found.resolved = below.root;
    for (const auto name : *names) found.resolved /= name;
    return below;
}

}  // namespace fleet
