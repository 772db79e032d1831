// Confinement of caller-given relative paths to a root directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toolport/toolport.hpp>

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

}  // namespace knowledge
