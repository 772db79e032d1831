// The rule that marks a file name as holding secrets, and the server's own
// token file: such files are never served, whatever folder they sit in.
#pragma once

#include <sys/stat.h>

#include <string_view>

namespace fleet {

// True for secret-class names (the final path component): names beginning
// with ".env" or ending in ".env", ".pem", ".key", ".p12" or ".keystore", or
// containing "id_rsa" or "id_ed25519". ASCII letters are compared without case.
bool is_secret_file(std::string_view name);

// True when `meta` (read following links) is that of the server's own token
// file (token_file). Compared by device and inode, so a symbolic link,
// a hard link or any other spelling of its path is caught too. False while
// there is no token file.
bool is_token_file(const struct stat& meta);

}  // namespace fleet
