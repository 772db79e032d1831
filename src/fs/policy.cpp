/*
 * Loads the filesystem allowlist and decides whether a requested path may be served. fs_policy
 * reads the allowlist file, parse_allowlist splits it into allow and deny entries, and normalise
 * turns them into canonical roots; any problem along the way yields an empty policy, which refuses
 * every path. fs_resolve then checks one request against that policy in a fixed order: a usable
 * absolute path, deny before allow on the resolved path, the secret-file rule, existence, and last
 * the server's own files.
 */
#include "fs/policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include <toolport/tool.hpp>

#include "fleet/files/own_files.hpp"
#include "fleet/files/paths.hpp"
#include "fleet/files/secret.hpp"

namespace fsaccess {

using toolport::json;

std::string_view reason_code(Reason reason) {
    switch (reason) {
        case Reason::bad_request: return "bad_request";
        case Reason::no_allowlist: return "no_allowlist";
        case Reason::outside_allowlist: return "outside_allowlist";
        case Reason::denylisted: return "denylisted";
        case Reason::secret_class: return "secret_class";
        case Reason::not_found: return "not_found";
        case Reason::not_a_file: return "not_a_file";
        case Reason::not_a_directory: return "not_a_directory";
        case Reason::too_large: return "too_large";
        case Reason::binary_unsupported: return "binary_unsupported";
        case Reason::io_error: return "io_error";
    }
    // Reached only for a value outside the listed enumerators; it falls back to the io_error code.
    return "io_error";
}

toolport::expected<AllowlistEntries, std::string> parse_allowlist(std::string_view text) {
    // Blank text, whitespace included, is an empty allowlist rather than an error.
    if (toolport::trim(text).empty()) return AllowlistEntries{};
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& error) {
        return toolport::unexpected("not valid JSON (" + std::string(error.what()) + ")");
    }
    AllowlistEntries entries;
    // The array form lists allow roots only and leaves deny empty.
    if (doc.is_array()) {
        auto allow = fleet::path_strings(doc, "the root array");
        if (!allow) return toolport::unexpected(allow.error());
        entries.allow = std::move(*allow);
        return entries;
    }
    if (doc.is_object()) {
        // Members iterate in ascending byte order of their names.
        for (const auto& [name, value] : doc.items()) {
            // Any other key refuses the whole file: {"allow":[],"alow":[]} fails naming 'alow'.
            if (name != "allow" && name != "deny") {
                return toolport::unexpected("unknown key '" + name +
                                       "' — the object form is {\"allow\":[…],\"deny\":[…]}");
            }
        }
        if (!doc.contains("allow")) return toolport::unexpected(std::string("the object form needs an \"allow\" array"));
        // Deny is optional and is read before allow, so a bad deny list is the one reported when
        // both are bad.
        if (doc.contains("deny")) {
            auto deny = fleet::path_strings(doc["deny"], "\"deny\"");
            if (!deny) return toolport::unexpected(deny.error());
            entries.deny = std::move(*deny);
        }
        auto allow = fleet::path_strings(doc["allow"], "\"allow\"");
        if (!allow) return toolport::unexpected(allow.error());
        entries.allow = std::move(*allow);
        return entries;
    }
    return toolport::unexpected(std::string("expected a JSON array of paths, or {\"allow\":[…],\"deny\":[…]}"));
}

namespace {

// An allow entry made canonical, or none when it does not resolve. A folder's
// canonical path is kept while it is the same folder (fleet::canonical_folder).
std::optional<stdfs::path> allowed_root(const stdfs::path& entry) {
    struct stat meta {};
    // A directory goes through canonical_folder first; anything else, or a folder it yields
    // nothing for, falls back to std::filesystem::canonical, which fails when the entry does not
    // exist.
    if (::stat(entry.c_str(), &meta) == 0 && S_ISDIR(meta.st_mode)) {
        if (auto canonical = fleet::canonical_folder(entry, meta)) return canonical;
    }
    std::error_code ec;
    auto canonical = stdfs::canonical(entry, ec);
    if (ec) return std::nullopt;
    return canonical;
}

// The requested path found and opened below the first allowed root that
// holds it by name, when no ".." is on its way.
std::optional<fleet::Below> found_below(const stdfs::path& expanded, const FsPolicy& policy, const Use& use) {
    // A path holding ".." is not walked by name; fs_resolve then resolves it fully instead.
    if (std::ranges::any_of(expanded, [](const stdfs::path& part) { return part == ".."; })) return std::nullopt;
    const stdfs::path plain = expanded.lexically_normal();
    for (const auto& root : policy.allow) {
        // Only the first root whose name covers the path is tried, and its result, found or not,
        // ends the search.
        if (covers({root}, plain)) return fleet::open_below(root, plain.lexically_relative(root).native(), use.kind, use.flags);
    }
    return std::nullopt;
}

}  // namespace

FsPolicy normalise(const AllowlistEntries& entries) {
    FsPolicy policy;
    for (const auto& entry : entries.allow) {
        // Entries that do not resolve are dropped, so an allowlist naming only missing paths
        // leaves allow empty and every request is refused as no_allowlist.
        if (auto canonical = allowed_root(fleet::expand_tilde(entry))) policy.allow.push_back(std::move(*canonical));
    }
    for (const auto& entry : entries.deny) {
        // Unlike allow entries, deny entries are never dropped.
        policy.deny.push_back(fleet::resolve_canonical(fleet::expand_tilde(entry)));
    }
    return policy;
}

namespace {

// The whole file as text, or nothing when it is missing, not a regular file
// or unreadable. Opened without blocking, so a FIFO placed there cannot stall
// the worker.
std::optional<std::string> read_regular_file(const stdfs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat meta {};
    // The type is checked on the open descriptor, so the file that is read is the one that was
    // checked.
    if (::fstat(fd, &meta) != 0 || !S_ISREG(meta.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // Reads to end of file; EINTR retries, and any other error gives up on the whole file.
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

void report_problem(const stdfs::path& file, const std::string& problem) {
    // One write, so lines from concurrent calls never interleave.
    std::string line = "velmora-mcp: " + file.string() + " is " + problem + " — refusing every path\n";
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A failed or zero-byte write abandons the message; fs_policy refuses every path either
        // way.
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

FsPolicy fs_policy() {
    const auto file = fleet::fs_allowlist_path();
    auto text = read_regular_file(file);
    // A missing, unreadable or non-UTF-8 file yields the empty policy with no report; only a parse
    // failure is reported.
    if (!text || !toolport::valid_utf8(*text)) return {};
    auto entries = parse_allowlist(*text);
    if (!entries) {
        report_problem(file, entries.error());
        return {};
    }
    return normalise(*entries);
}

toolport::expected<Located, FsRefusal> fs_resolve(std::string_view requested, const FsPolicy& policy, const Use& use) {
    // The trimmed text is what gets resolved, while messages quote the request as received.
    const std::string trimmed = toolport::trim(requested);
    if (trimmed.empty()) return toolport::unexpected(FsRefusal::with_message(Reason::bad_request, "path is required"));
    // With no allow roots the request is refused before its path is even checked.
    if (policy.allow.empty()) return toolport::unexpected(FsRefusal::of(Reason::no_allowlist));
    const std::string expanded_text = fleet::expand_tilde(trimmed);
    // A non-empty text from too_long is itself the refusal message.
    if (auto refused = fleet::too_long(expanded_text); !refused.empty()) {
        return toolport::unexpected(FsRefusal::with_message(Reason::bad_request, std::move(refused)));
    }
    const stdfs::path expanded = expanded_text;
    if (!expanded.is_absolute()) {
        return toolport::unexpected(FsRefusal::with_message(
            Reason::bad_request, "'" + std::string(requested) + "' must be an absolute path (or start with ~/)"));
    }
    auto below = found_below(expanded, policy, use);
    // A path found by name keeps the resolved path that walk produced; otherwise it is resolved
    // afresh, ".." included.
    const stdfs::path resolved = below ? below->found.resolved : fleet::resolve_canonical(expanded);
    // Deny is tested before allow, so a denied subtree inside an allowed root is refused as
    // denylisted.
    if (covers(policy.deny, resolved)) {
        FsRefusal refusal = FsRefusal::of(Reason::denylisted);
        refusal.resolved = resolved.string();
        return toolport::unexpected(std::move(refusal));
    }
    if (!covers(policy.allow, resolved)) {
        FsRefusal refusal = FsRefusal::of(Reason::outside_allowlist);
        refusal.resolved = resolved.string();
        return toolport::unexpected(std::move(refusal));
    }
    // The rule looks at bytes only, so a name that is not valid UTF-8 is
    // judged as it stands rather than passed over.
    if (fleet::is_secret_path(resolved))
        return toolport::unexpected(FsRefusal::of(Reason::secret_class));
    Located located;
    // The walk already opened and described the file; without it, judge must find it now or the
    // request is not_found.
    if (below) {
        located = std::move(below->found);
    } else {
        auto judged = fleet::judge(resolved);
        if (!judged) return toolport::unexpected(FsRefusal::of(Reason::not_found));
        located = Located{std::move(*judged), {}};
    }
    // The server's own token and files are refused under any name and
    // through any link, also when the operator allows a folder holding them.
    if (fleet::is_token_file(located.meta) || fleet::own_file_found(resolved, located.meta)) {
        return toolport::unexpected(FsRefusal::of(Reason::secret_class));
    }
    return located;
}

}  // namespace fsaccess
