// The rule that marks a file name as holding secrets, and the server's own
// token file: such files are never served, whatever folder they sit in.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace fleet {

// True for secret-class names (the final path component): names beginning
// with ".env"; ending in ".env", ".pem", ".key", ".p12", ".keystore", ".pfx",
// ".jks", ".ppk", ".kdbx" or ".gpg"; named "credentials", ".netrc",
// ".pgpass", ".git-credentials", ".npmrc" or ".pypirc"; beginning with "id_"
// and not ending in ".pub" (ssh's private keys); or containing "id_rsa" or
// "id_ed25519". ASCII letters are compared without case.
bool is_secret_file(std::string_view name);

// True when a folder on the path (not its final component) is ".ssh",
// ".gnupg" or ".aws", without regard to case: everything in them is secret.
bool in_secret_folder(const std::filesystem::path& path);

// The whole rule for a path: a secret-class name, or a secret folder on the way.
bool is_secret_path(const std::filesystem::path& path);

// True when `meta` (read following links) is that of the server's own token
// file (token_file). Compared by device and inode, so a symbolic link,
// a hard link or any other spelling of its path is caught too. False while
// there is no token file.
bool is_token_file(const struct stat& meta);

}  // namespace fleet
