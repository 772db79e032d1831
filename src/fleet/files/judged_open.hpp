// Opening and reading a path that was judged fit to serve, so that nothing
// swapped in after the judgement (a link, another file) is what gets read;
// and finding a path below a root in one step where the system can.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toolport/tool.hpp>

#include "fleet/platform/unique_fd.hpp"

namespace fleet {

// A fully resolved absolute path (no link, "." or ".." in it) and the
// identity of what was found there when it was judged (metadata following
// links).
struct Judged {
    std::filesystem::path resolved;
    struct stat meta;
};

// True when both describe the same object: the same device and inode,
// however the path that led to each was spelled.
inline bool same_object(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The judgement of a resolved path: its metadata, or the operating system's
// error text when nothing can be found there.
toolport::Result<Judged> judge(const std::filesystem::path& resolved);

// Opens the judged path with `flags`, following no symbolic link in any
// component and never blocking (a FIFO swapped in does not hang the caller),
// and refuses unless the opened object is the one that was judged (same
// device and inode). The failure is the error text.
toolport::Result<UniqueFd> open_judged(const Judged& judged, int flags);

struct FileBytes {
    std::string bytes;
    std::size_t size = 0;    // the size found; bytes is empty when it exceeded the cap
    bool over_cap = false;
};

// Reads a judged regular file whole, or only learns its size when that
// exceeds `cap` bytes. It is opened through the judged open (no link followed
// on the way, the same file that was judged, never blocking), and read only
// up to the size found, so a file growing meanwhile cannot outgrow the cap.
toolport::Result<FileBytes> read_judged(const Judged& judged, std::size_t cap);

// A judged object, and the descriptor it is already open with when the
// one-step open below a root found it (invalid when a walk judged it).
struct Located : Judged {
    UniqueFd fd;
};

// The located object open: its own descriptor, or else the judged open.
toolport::Result<UniqueFd> open_located(Located& located, int flags);
// read_judged of a located object, through its descriptor when it has one.
toolport::Result<FileBytes> read_located(Located& located, std::size_t cap);

// What the one-step open found below a root: the root's canonical path, and
// the object, its resolved path that root joined with the names given.
struct Below {
    std::filesystem::path root;
    Located found;
};

// `relative` found and opened with `flags` below the folder that `root`
// leads to, in one step (open_beneath), when the way there is folders only,
// none of them a symbolic link or "..", and it ends at an object of the file
// type `kind` (S_IFREG or S_IFDIR): then no link or ".." can have led
// elsewhere, and its resolved path is the root's canonical path joined with
// those names. A regular file is opened only after its status said so, and
// refused when what got opened is not what was seen. None in every other
// case (the root missing or not a folder, a link or nothing on the way,
// another kind, an absolute path, a NUL byte, a system without the one-step
// open), and the caller walks the path as it would without this, so that the
// walk decides every answer but this one.
std::optional<Below> open_below(const std::filesystem::path& root, std::string_view relative, mode_t kind, int flags);

// The canonical path of the folder at `path`, whose status (read following
// links) is `meta`. Kept between calls as long as `path` leads to a folder of
// the same device and inode; made anew otherwise. None when it cannot be made
// canonical, or the folder changed meanwhile.
std::optional<std::filesystem::path> canonical_folder(const std::filesystem::path& path, const struct stat& meta);

}  // namespace fleet
