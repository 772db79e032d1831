// Confinement of caller-given relative paths to a root directory, and whole
// file reads through the judged open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toolport/toolport.hpp>

#include "fleet/judged_open.hpp"

namespace knowledge {

namespace fs = std::filesystem;

// True when a caller's relative path is absolute or has a ".." component.
bool climbs_out(std::string_view relative);

// True when `path` is `root` or lies below it, comparing whole components.
// Both must be canonical.
bool lies_under(const fs::path& path, const fs::path& root);

// The canonical form of `relative` joined onto the canonical `root`, or none
// when it does not resolve. A NUL byte never resolves: the system would read
// the path only up to it and find a different file.
std::optional<fs::path> resolve_below(const fs::path& root, const std::string& relative);

// The refusal of a secret-class file (or of the server's own token file),
// quoting the path the caller gave, trimmed.
std::string secret_refusal(std::string_view path);

struct FileBytes {
    std::string bytes;
    std::size_t size = 0;    // the size found; bytes is empty when it exceeded the cap
    bool over_cap = false;
};

using fleet::Judged;

// Reads a judged regular file whole, or only learns its size when that
// exceeds `cap` bytes. It is opened through the judged open (no link followed
// on the way, the same file that was judged, never blocking), and read only
// up to the size found, so a file growing meanwhile cannot outgrow the cap.
toolport::Result<FileBytes> read_judged(const Judged& judged, std::size_t cap);

}  // namespace knowledge
