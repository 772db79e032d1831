/*
 * Writes one JSON audit line per file-access call, then forms the caller's answer. finish_fs
 * stamps the record with the current time, appends it to the audit log and only after that append
 * succeeds gives out the served text or the refusal text; a log that cannot be written turns every
 * call into an audit failure. audit_record and refusal_text read the same outcome, so the logged
 * reason and the code that starts the caller's message agree.
 */
#include "fs/audit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fleet/files/paths.hpp"
#include "fleet/platform/os_error.hpp"
#include "fleet/platform/unique_fd.hpp"

namespace fsaccess {

using toolport::json;

json audit_record(std::string_view tool, std::string_view path, const FsOutcome& outcome, const std::string& ts) {
    json record = json::object();
    record["path"] = std::string(path);
    record["tool"] = std::string(tool);
    record["ts"] = ts;
    // A served call logs its byte count and resolved path; a refusal logs 0 bytes.
    if (outcome) {
        record["allowed"] = true;
        record["bytes"] = outcome->bytes;
        record["reason"] = "allowed";
        record["resolved"] = outcome->resolved;
    } else {
        const FsRefusal& refusal = outcome.error();
        record["allowed"] = false;
        record["bytes"] = 0;
        record["reason"] = std::string(reason_code(refusal.reason));
        // Only outside_allowlist and denylisted refusals log their resolved path; every other
        // reason logs an empty resolved field.
        const bool carries_path =
            refusal.reason == Reason::outside_allowlist || refusal.reason == Reason::denylisted;
        record["resolved"] = carries_path ? refusal.resolved : std::string();
    }
    return record;
}

std::string refusal_text(const FsRefusal& refusal, std::string_view path, const stdfs::path& allowlist) {
    const std::string quoted = "'" + std::string(path) + "'";
    std::string message;
    // Each reason builds its own message, and the code is put in front: a too_large refusal of
    // '/a' at 9 bytes with a 4-byte cap reads "too_large: '/a' is 9 bytes, over the 4-byte
    // per-read cap. ...".
    switch (refusal.reason) {
        case Reason::bad_request: message = refusal.message; break;
        case Reason::no_allowlist:
            message = "no filesystem roots are declared, so nothing is served. The operator declares them as a "
                      "JSON array of absolute paths in " +
                      allowlist.string() + " — until then every path is refused.";
            break;
        case Reason::outside_allowlist:
            message = quoted +
                      " resolves outside every declared root. The check runs on the fully resolved path, so "
                      "symlinks and '..' cannot reach out of a root.";
            break;
        case Reason::denylisted:
            message = quoted +
                      " is inside a subtree the operator has explicitly denied, even though an allowed root "
                      "contains it. Deny wins.";
            break;
        case Reason::secret_class: message = quoted + " is a secret-class file and is never served"; break;
        case Reason::not_found: message = "nothing exists at " + quoted; break;
        case Reason::not_a_file: message = quoted + " is not a file — use fs_list"; break;
        case Reason::not_a_directory: message = quoted + " is not a directory — use fs_read"; break;
        case Reason::too_large:
            message = quoted + " is " + std::to_string(refusal.size) + " bytes, over the " +
                      std::to_string(refusal.cap) +
                      "-byte per-read cap. Pass offset and/or limit to read a window of it.";
            break;
        case Reason::binary_unsupported: message = quoted + " is not text; this surface serves text only"; break;
        case Reason::io_error: message = "reading " + quoted + ": " + refusal.message; break;
    }
    return std::string(reason_code(refusal.reason)) + ": " + message;
}

toolport::expected<void, std::string> append_audit_line(const stdfs::path& log, std::string_view line) {
    // A log path with no directory part skips directory creation.
    if (const auto parent = log.parent_path(); !parent.empty()) {
        std::error_code ec;
        stdfs::create_directories(parent, ec);
        if (ec) return toolport::unexpected(ec.message());
    }
    // Never blocking: a FIFO put in the log's place must not hold the call
    // (without a reader the open fails at once), and only a regular file
    // takes the record.
    fleet::UniqueFd owned(
        ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    const int fd = owned.get();
    if (fd < 0) return toolport::unexpected(fleet::os_error_text(errno));
    struct stat meta {};
    if (::fstat(fd, &meta) != 0) return toolport::unexpected(fleet::os_error_text(errno));
    // A descriptor that opened for writing but is no regular file, such as a character device, is
    // refused before any byte is written.
    if (!S_ISREG(meta.st_mode)) return toolport::unexpected(std::string("not a regular file"));
    // One write of the whole line: appends from concurrent calls land whole.
    std::size_t done = 0;
    // A short write resumes where the last one stopped; EINTR retries the same write.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return toolport::unexpected(fleet::os_error_text(errno));
        done += static_cast<std::size_t>(n);
    }
    // The close result is checked, so a failure reported only at close still fails the append;
    // EINTR from close counts as success.
    if (::close(owned.release()) != 0 && errno != EINTR) return toolport::unexpected(fleet::os_error_text(errno));
    return {};
}

toolport::ToolOutput finish_fs(std::string_view tool, std::string_view path, FsOutcome outcome) {
    // The record is written before the result is formed, so a refusal is audited just as a served
    // read is.
    const std::string line = toolport::dump(audit_record(tool, path, outcome, fleet::now().rfc3339)) + "\n";
    // A failed append replaces even a result that would have been served, quoting the append's
    // error text.
    if (auto written = append_audit_line(fleet::fs_audit_log_path(), line); !written) {
        return toolport::ToolOutput::failure("audit_unavailable: the filesystem audit trail could not be written (" +
                                             written.error() + ") — no path is served while the trail is broken");
    }
    if (outcome) return toolport::ToolOutput::success(std::move(outcome->text));
    return toolport::ToolOutput::failure(refusal_text(outcome.error(), path, fleet::fs_allowlist_path()));
}

}  // namespace fsaccess
