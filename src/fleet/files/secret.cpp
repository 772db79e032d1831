#include "fleet/files/secret.hpp"

#include <string>

#include "fleet/files/judged_open.hpp"
#include "fleet/files/paths.hpp"
#include "fleet/text/ascii.hpp"

namespace fleet {

bool is_secret_file(std::string_view name) {
    const std::string lower = to_ascii_lower(name);
    const std::string_view n = lower;
    if (n.starts_with(".env")) return true;
    for (std::string_view suffix : {".env", ".pem", ".key", ".p12", ".keystore"}) {
        if (n.ends_with(suffix)) return true;
    }
    return n.find("id_rsa") != std::string_view::npos ||
           n.find("id_ed25519") != std::string_view::npos;
}

bool is_token_file(const struct stat& meta) {
    struct stat token {};
    return ::stat(token_file().c_str(), &token) == 0 && same_object(token, meta);
}

}  // namespace fleet
