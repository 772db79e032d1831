// Confinement of caller-given relative paths to a root directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toolport/tool.hpp>

#include "fleet/files/judged_open.hpp"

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

// Why a file found below the canonical `root` is never served, quoting the
// path the caller gave: a secret-class name or a secret folder below the
// root, the server's token file, or another of the server's own files
// (compared by identity, so any name or link leading to one counts). None
// when it may be served.
std::optional<std::string> never_served(const fs::path& root, const fleet::Judged& judged, std::string_view given);

}  // namespace knowledge
