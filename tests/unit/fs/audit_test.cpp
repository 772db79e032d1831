/*
 * Checks the three audit pieces of filesystem access. refusal_text turns a refusal into the
 * message the caller sees. audit_record builds the JSON record kept for each fs_read or fs_list
 * call. append_audit_line appends one such line to the log file on disk. Each table runs under
 * SCOPED_TRACE, so a failed row names the text it expected.
 */
#include "fs/audit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "unit/fleet/support.hpp"

namespace {

using fsaccess::FsOutcome;
using fsaccess::FsRefusal;
using fsaccess::FsServed;
using fsaccess::Reason;

// Calls FsRefusal::with_message and then sets resolved. A case can give a reason alone, a reason
// with a message, or a reason with the path it resolved to.
FsRefusal refusal(Reason reason, std::string message = {}, std::string resolved = {}) {
    FsRefusal r = FsRefusal::with_message(reason, std::move(message));
    r.resolved = std::move(resolved);
    return r;
}

struct TextCase {
    FsRefusal refusal;
    std::string path;
    std::string text;
};

// The second argument is the caller's path as typed, and each message quotes it with its spaces
// and ~ kept. The resolved path is never quoted: outside_allowlist quotes ' /r/../etc/passwd', not
// /etc/passwd. bad_request shows only its message. io_error puts the message after the quoted
// path. The allowlist file given as the third argument appears only in the no_allowlist text.
TEST(FsRefusalText, EveryReasonHasItsMessage) {
    // too_large is the one reason whose text uses size and cap. The size is set one byte over the
    // cap, so both numbers show in the message.
    FsRefusal large = refusal(Reason::too_large);
    large.size = 262145;
    large.cap = 262144;
    const TextCase cases[] = {
        {refusal(Reason::bad_request, "path is required"), "  ", "bad_request: path is required"},
        {refusal(Reason::bad_request, "'rel/x ' must be an absolute path (or start with ~/)"), "rel/x ",
         "bad_request: 'rel/x ' must be an absolute path (or start with ~/)"},
        {refusal(Reason::no_allowlist), "/a",
         "no_allowlist: no filesystem roots are declared, so nothing is served. The operator declares them as a "
         "JSON array of absolute paths in /h/.wendle/config/fs-allow.json — until then every path is refused."},
        {refusal(Reason::outside_allowlist, {}, "/etc/passwd"), " /r/../etc/passwd",
         "outside_allowlist: ' /r/../etc/passwd' resolves outside every declared root. The check runs on the fully "
         "resolved path, so symlinks and '..' cannot reach out of a root."},
        {refusal(Reason::denylisted, {}, "/r/private"), "~/private",
         "denylisted: '~/private' is inside a subtree the operator has explicitly denied, even though an allowed "
         "root contains it. Deny wins."},
        {refusal(Reason::secret_class), "/r/.env", "secret_class: '/r/.env' is a secret-class file and is never served"},
        {refusal(Reason::not_found), "/r/none", "not_found: nothing exists at '/r/none'"},
        {refusal(Reason::not_a_file), "/r/dir", "not_a_file: '/r/dir' is not a file — use fs_list"},
        {refusal(Reason::not_a_directory), "/r/f", "not_a_directory: '/r/f' is not a directory — use fs_read"},
        {large, "/r/big",
         "too_large: '/r/big' is 262145 bytes, over the 262144-byte per-read cap. Pass offset and/or limit to read "
         "a window of it."},
        {refusal(Reason::binary_unsupported), "/r/a.bin",
         "binary_unsupported: '/r/a.bin' is not text; this surface serves text only"},
        {refusal(Reason::io_error, "Permission denied"), "/r/locked", "io_error: reading '/r/locked': Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fsaccess::refusal_text(c.refusal, c.path, "/h/.wendle/config/fs-allow.json"), c.text);
    }
}

struct RecordCase {
    const char* tool;
    std::string path;
    FsOutcome outcome;
    std::string line;
};

// dump writes compact JSON with the keys in sorted order, so each expected line is compared byte
// for byte. bytes is the served count for a read, and 0 for a listing or any refusal. resolved is
// written for served outcomes and for outside_allowlist and denylisted refusals. It stays empty
// for the other reasons even when the refusal carries a path, as the secret_class row shows. ts is
// passed in, so the record does not depend on the clock.
TEST(FsAuditRecord, KeysInOrderAndResolvedOnlyWhereItBelongs) {
    const std::string ts = "2026-08-04T09:05:07.042Z";
    const RecordCase cases[] = {
        {"fs_read", "/r/ten.txt", FsServed{"/r/ten.txt", "text", 10},
         R"({"allowed":true,"bytes":10,"path":"/r/ten.txt","reason":"allowed","resolved":"/r/ten.txt","tool":"fs_read","ts":"2026-08-04T09:05:07.042Z"})"},
        {"fs_list", " ~/r ", FsServed{"/home/u/r", "listing", 0},
         R"({"allowed":true,"bytes":0,"path":" ~/r ","reason":"allowed","resolved":"/home/u/r","tool":"fs_list","ts":"2026-08-04T09:05:07.042Z"})"},
        {"fs_read", "", toolport::unexpected(refusal(Reason::bad_request, "path is required")),
         R"({"allowed":false,"bytes":0,"path":"","reason":"bad_request","resolved":"","tool":"fs_read","ts":"2026-08-04T09:05:07.042Z"})"},
        {"fs_read", "/r/l", toolport::unexpected(refusal(Reason::outside_allowlist, {}, "/etc/hosts")),
         R"({"allowed":false,"bytes":0,"path":"/r/l","reason":"outside_allowlist","resolved":"/etc/hosts","tool":"fs_read","ts":"2026-08-04T09:05:07.042Z"})"},
        {"fs_list", "/r/d", toolport::unexpected(refusal(Reason::denylisted, {}, "/r/d")),
         R"({"allowed":false,"bytes":0,"path":"/r/d","reason":"denylisted","resolved":"/r/d","tool":"fs_list","ts":"2026-08-04T09:05:07.042Z"})"},
        // a refusal that carries no resolved path writes an empty one
        {"fs_read", "/r/.env", toolport::unexpected(refusal(Reason::secret_class, {}, "/r/.env")),
         R"({"allowed":false,"bytes":0,"path":"/r/.env","reason":"secret_class","resolved":"","tool":"fs_read","ts":"2026-08-04T09:05:07.042Z"})"},
        {"fs_read", "/r/x", toolport::unexpected(refusal(Reason::io_error, "Permission denied")),
         R"({"allowed":false,"bytes":0,"path":"/r/x","reason":"io_error","resolved":"","tool":"fs_read","ts":"2026-08-04T09:05:07.042Z"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(toolport::dump(fsaccess::audit_record(c.tool, c.path, c.outcome, ts)), c.line);
    }
}

// A FIFO in the log's place must not hold the call (the open would wait for
// a reader), nor take the records: only a regular file is the trail.
TEST(FsAuditLog, OnlyARegularFileTakesTheRecord) {
    // With no reader, the open reports the error text that a non-blocking write open of a FIFO
    // gives on POSIX. Once a reader exists the open succeeds, and the file-type check refuses the
    // FIFO instead.
    testing_support::ScratchDir dir;
    const auto fifo = dir.path() / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(fsaccess::append_audit_line(fifo, "{}\n"), toolport::unexpected(std::string("No such device or address")));
    // The reader is opened non-blocking so that the test itself never waits for a writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(fsaccess::append_audit_line(fifo, "{}\n"), toolport::unexpected(std::string("not a regular file")));
    ::close(reader);

    // The log sits in a var folder that the scratch directory does not yet hold, so the append has
    // to create it. The second append must add to the first line, not replace it.
    const auto log = dir.path() / "var" / "fs-audit.log";
    EXPECT_TRUE(fsaccess::append_audit_line(log, "{}\n").has_value());
    EXPECT_TRUE(fsaccess::append_audit_line(log, "{}\n").has_value());
    EXPECT_EQ(testing_support::read_file(log), "{}\n{}\n");
    struct stat meta {};
    ASSERT_EQ(::stat(log.c_str(), &meta), 0);
    // Only the permission bits are compared: the log is created readable and writable by its owner
    // alone.
    EXPECT_EQ(meta.st_mode & 0777, 0600u);
}

}  // namespace
