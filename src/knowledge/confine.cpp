/*
 * Keeps caller-given relative paths inside a root directory. climbs_out screens the path text
 * first. find_below then tries fleet::open_below in one step; when that fails it makes the root
 * canonical, resolves the path against it, checks with lies_under that the result stays inside and
 * judges the object found. Each failure becomes a Missed, which missed_refusal turns into text.
 * never_served then refuses secret-class files, the token file and the server's own files,
 * whichever step found them.
 */
#include "knowledge/confine.hpp"

#include <sys/stat.h>
#include <fcntl.h>

#include "fleet/files/own_files.hpp"
#include "fleet/files/secret.hpp"

namespace knowledge {

// The loop runs while start <= size so that the piece after the last slash is checked too: "a/.."
// checks "a" and then "..". Only a whole component counts, so "a..b" and "..." give false.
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
    // Components are compared in pairs, so the root "/srv/x" does not contain "/srv/xy". A path
    // shorter than the root reaches its end first and gives false.
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::optional<fs::path> resolve_below(const fs::path& root, const std::string& relative) {
    if (relative.contains('\0')) return std::nullopt;
    std::error_code ec;
    // canonical needs the path to exist, so any error, including a missing file, gives none.
    fs::path resolved = fs::canonical(root / relative, ec);
    if (ec) return std::nullopt;
    return resolved;
}

toolport::expected<Found, Missed> find_below(const fs::path& root, const std::string& relative) {
    if (auto below = fleet::open_below(root, relative, S_IFREG, O_RDONLY)) {
        return Found{std::move(below->root), std::move(below->found)};
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return toolport::unexpected(Missed{Miss::root_unavailable, ec.message()});
    // The path is resolved against the canonical root, so both sides of the lies_under check are
    // canonical. A link that leads out of the root is caught here as outside.
    const auto resolved = resolve_below(canonical, relative);
    if (!resolved) return toolport::unexpected(Missed{Miss::nothing, {}});
    if (!lies_under(*resolved, canonical)) return toolport::unexpected(Missed{Miss::outside, {}});
    auto judged = fleet::judge(*resolved);
    if (!judged) return toolport::unexpected(Missed{Miss::nothing, {}});
    // Only the one-step path carries what open_below returned. Here the second member of Located
    // is left empty.
    return Found{std::move(canonical), fleet::Located{std::move(*judged), {}}};
}

std::string missed_refusal(const Missed& missed, std::string_view given, std::string_view place,
                           std::string_view nothing) {
    // A nothing miss falls through to the shared text after the switch. For example, nothing "no
    // file at" with given "a.txt" gives "no file at 'a.txt'".
    switch (missed.miss) {
        case Miss::root_unavailable: return std::string(place) + " root unavailable: " + missed.message;
        case Miss::outside: return "path '" + std::string(given) + "' escapes the " + std::string(place);
        case Miss::nothing: break;
    }
    return std::string(nothing) + " '" + std::string(given) + "'";
}

std::string secret_refusal(std::string_view path) {
    return "'" + std::string(path) + "' is a secret-class file and is never served";
}

std::optional<std::string> never_served(const fs::path& root, const fleet::Judged& judged, std::string_view given) {
    // The secret-name check uses the resolved path relative to the root, so an innocently named
    // link that points at a secret file below the root is still refused. The token check goes by
    // the file's metadata.
    if (fleet::is_secret_path(judged.resolved.lexically_relative(root)) || fleet::is_token_file(judged.meta)) {
        return secret_refusal(given);
    }
    if (auto own = fleet::own_file_found(judged.resolved, judged.meta)) {
        return "'" + std::string(given) + "' is " + *own + ", one of the server's own files, and is never served";
    }
    return std::nullopt;
}

}  // namespace knowledge
