// Opening and reading a path that was judged fit to serve, so that nothing
// swapped in after the judgement (a link, another file) is what gets read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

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

}  // namespace fleet
