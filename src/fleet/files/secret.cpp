/*
 * Decides whether a path is treated as secret, by its name, its folders or its identity.
 * is_secret_path combines the name test with the folder test, and is_token_file compares a status
 * with that of the server's token file.
 */
#include "fleet/files/secret.hpp"

#include <string>

#include "fleet/files/judged_open.hpp"
#include "fleet/files/paths.hpp"
#include "fleet/text/ascii.hpp"

namespace fleet {

bool is_secret_file(std::string_view name) {
    const std::string lower = to_ascii_lower(name);
    const std::string_view n = lower;
    // Matched on the lowercased name, so .ENV.local and .envrc match too.
    if (n.starts_with(".env")) return true;
    for (std::string_view suffix : {".env", ".pem", ".key", ".p12", ".keystore", ".pfx", ".jks", ".ppk", ".kdbx", ".gpg"}) {
        if (n.ends_with(suffix)) return true;
    }
    for (std::string_view exact : {"credentials", ".netrc", ".pgpass", ".git-credentials", ".npmrc", ".pypirc"}) {
        if (n == exact) return true;
    }
    // ssh's private keys (id_ecdsa, id_dsa, ...); their public halves end in .pub.
    if (n.starts_with("id_") && !n.ends_with(".pub")) return true;
    // A name holding id_rsa or id_ed25519 anywhere matches, whatever its suffix.
    return n.find("id_rsa") != std::string_view::npos ||
           n.find("id_ed25519") != std::string_view::npos;
}

bool in_secret_folder(const std::filesystem::path& path) {
    // Only folders are tested, and a final name is left out, so /x/.aws/config matches but /x/.aws
    // does not.
    const auto folders = path.has_filename() ? path.parent_path() : path;
    for (const auto& part : folders) {
        const std::string lower = to_ascii_lower(part.native());
        if (lower == ".ssh" || lower == ".gnupg" || lower == ".aws") return true;
    }
    return false;
}

bool is_secret_path(const std::filesystem::path& path) {
    const auto name = path.has_filename() ? path.filename() : path.parent_path().filename();
    return is_secret_file(name.native()) || in_secret_folder(path);
}

bool is_token_file(const struct stat& meta) {
    struct stat token {};
    return ::stat(token_file().c_str(), &token) == 0 && same_object(token, meta);
}

}  // namespace fleet
