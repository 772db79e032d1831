#include "knowledge/confine.hpp"

#include "fleet/files/own_files.hpp"
#include "fleet/files/secret.hpp"

namespace knowledge {

bool climbs_out(std::string_view relative) {
    if (relative.starts_with('/')) return true;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool lies_under(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::optional<fs::path> resolve_below(const fs::path& root, const std::string& relative) {
    if (relative.contains('\0')) return std::nullopt;
    std::error_code ec;
    fs::path resolved = fs::canonical(root / relative, ec);
    if (ec) return std::nullopt;
    return resolved;
}

std::string secret_refusal(std::string_view path) {
    return "'" + std::string(path) + "' is a secret-class file and is never served";
}

std::optional<std::string> never_served(const fs::path& root, const fleet::Judged& judged, std::string_view given) {
    if (fleet::is_secret_path(judged.resolved.lexically_relative(root)) || fleet::is_token_file(judged.meta)) {
        return secret_refusal(given);
    }
    if (auto own = fleet::own_file_at(judged.resolved, judged.meta, fleet::own_files())) {
        return "'" + std::string(given) + "' is " + *own + ", one of the server's own files, and is never served";
    }
    return std::nullopt;
}

}  // namespace knowledge
