// The server's own files: no reading tool serves them and no media tool
// hands them on, wherever they lie (the fleet home may lie inside a project
// or a served folder).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

namespace stdfs = std::filesystem;

// One of the server's own files or folders, resolved, and what it is.
struct OwnFile {
    stdfs::path path;
    std::string what;
};

// The fleet home's config and var folders, the ledger (with SQLite's -wal,
// -shm and -journal files beside it), the allowlist and the audit log, where
// the environment puts them now, each resolved as far as it exists.
std::vector<OwnFile> own_files();

// What the resolved path is among the server's own files: a file that lies
// in one of their folders (a folder there may be listed), or it is one of them by device and inode (`meta`, read
// following links), whatever name or hard link leads to it. None when it is
// none of them.
std::optional<std::string> own_file_at(const stdfs::path& resolved, const struct stat& meta,
                                       const std::vector<OwnFile>& own);

// own_file_at against the server's own files where the environment puts them
// now, as a reading tool asks on every call: each is found by its status
// alone, and a folder's canonical path is kept while it is the same folder
// (canonical_folder), so that no path is walked per call.
std::optional<std::string> own_file_found(const stdfs::path& resolved, const struct stat& meta);

}  // namespace fleet
