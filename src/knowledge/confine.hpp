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

// Why a caller's relative path found nothing to judge below a root.
enum class Miss {
    root_unavailable,  // the root cannot be made canonical (the message says why)
    nothing,           // the path does not resolve
    outside,           // it resolves outside the root
};
struct Missed {
    Miss miss;
    std::string message;
};

// What a caller's relative path (not absolute, no "..") names below a root:
// the root's canonical path and the object there, judged. Found in one step
// where the system can (fleet::open_below, for a regular file reached
// through folders only), else by resolving the path and judging what it
// names, which also decides every refusal.
struct Found {
    fs::path root;
    fleet::Located located;
};
toolport::expected<Found, Missed> find_below(const fs::path& root, const std::string& relative);

// A tool's refusal of what find_below missed, quoting the path the caller
// gave, trimmed: `place` names the root ("vault", "project"), and `nothing`
// begins the text for a path that does not resolve ("no vault note at").
std::string missed_refusal(const Missed& missed, std::string_view given, std::string_view place,
                           std::string_view nothing);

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
