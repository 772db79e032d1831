// The operator's allowlist of readable folders and the judgement of one
// requested path against it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <toolport/expected.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/files/judged_open.hpp"
#include "fleet/files/paths.hpp"

namespace fsaccess {

namespace stdfs = std::filesystem;

// Why a request is not served, in the order the fs_read description lists them.
enum class Reason {
    bad_request,
    no_allowlist,
    outside_allowlist,
    denylisted,
    secret_class,
    not_found,
    not_a_file,
    not_a_directory,
    too_large,
    binary_unsupported,
    io_error,
};

inline constexpr std::array all_reasons{
    Reason::bad_request,  Reason::no_allowlist,    Reason::outside_allowlist, Reason::denylisted,
    Reason::secret_class, Reason::not_found,       Reason::not_a_file,        Reason::not_a_directory,
    Reason::too_large,    Reason::binary_unsupported, Reason::io_error,
};

std::string_view reason_code(Reason reason);

struct FsRefusal {
    Reason reason;
    std::string message;      // bad_request, io_error: the message carried
    std::string resolved;     // outside_allowlist, denylisted: the resolved path
    std::uint64_t size = 0;   // too_large: the file's size
    std::uint64_t cap = 0;    // too_large: the per-read cap

    static FsRefusal of(Reason reason) { return FsRefusal{reason, {}, {}, 0, 0}; }
    static FsRefusal with_message(Reason reason, std::string message) {
        return FsRefusal{reason, std::move(message), {}, 0, 0};
    }
};

struct FsPolicy {
    std::vector<stdfs::path> allow;  // canonical, existing
    std::vector<stdfs::path> deny;   // resolved as far as they exist
};

// The allowlist entries as written, before normalisation.
struct AllowlistEntries {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// Parses the allowlist text; blank text declares nothing. The failure is the
// problem message for the standard-error line.
toolport::expected<AllowlistEntries, std::string> parse_allowlist(std::string_view text);

// Tilde-expands and canonicalises allow entries (dropping those that do not
// resolve) and resolves deny entries as far as they exist (keeping them all).
FsPolicy normalise(const AllowlistEntries& entries);

// Reads the allowlist file afresh. Never fails: an unreadable or blank file
// declares nothing, and a malformed one also writes one line to standard error.
FsPolicy fs_policy();


// What a call does with the path it asks for: the file type it serves, and
// how it opens it.
struct Use {
    mode_t kind;
    int flags;
};
inline constexpr Use reading{S_IFREG, O_RDONLY};
inline constexpr Use listing{S_IFDIR, O_RDONLY | O_DIRECTORY};

// A path that may be served, with the identity of what was found there when
// it was judged, and open already when it was found in one step below an
// allowed root (fleet::open_below: through folders only, and of the kind the
// use serves); every other path is resolved and judged by walking it.
using fleet::covers;
using fleet::Located;

toolport::expected<Located, FsRefusal> fs_resolve(std::string_view requested, const FsPolicy& policy, const Use& use);

}  // namespace fsaccess
