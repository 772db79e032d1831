// The stand-ins' data under the fleet home: whole files written atomically,
// line files appended to whole records at a time, JSON read leniently, and a
// lock for the read-modify-write of a shared file. Several stand-in runs may
// work on one file at once (the server runs one per call, concurrently).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

#include "common/reply.hpp"

namespace standin {

namespace fs = std::filesystem;
using toolport::Result;

// What a subcommand may use besides its arguments.
struct Context {
    fs::path home;                            // the fleet home
    std::function<std::string()> read_input;  // the whole standard input
    std::int64_t now = 0;                     // Unix seconds, fixed for the run
    // How long a render takes, in whole seconds: run_main reads it from
    // WENDLE_STANDIN_RENDER_SECONDS (else 10); a context made in the process
    // renders at once. Holds the reason when the variable is malformed.
    Result<std::int64_t> render_seconds = 0;
};

// "YYYY-MM-DDTHH:MM:SS.000Z" of the context's clock.
std::string stamp(const Context& context);
// "YYYY-MM-DD" of a Unix second.
std::string date_of(std::int64_t seconds);

// The whole file; failure "cannot read {path}: {reason}".
Result<std::string> read_text(const fs::path& path);
// Replaces the file through a temporary one renamed over it; creates folders.
Result<void> write_text(const fs::path& path, std::string_view text);
// Creates a file holding the whole text under the first name of candidate(1),
// candidate(2), … that no file has yet, and returns that name. The text goes
// to a temporary file that is linked to one name after another until a link
// succeeds (a link never replaces a file), so runs creating files at once each
// get a name of their own without waiting on a lock. Creates folders.
Result<fs::path> write_new_file(std::string_view text, const std::function<fs::path(int)>& candidate);
// The value as compact JSON and a line feed, written as write_text does.
Result<void> write_json(const fs::path& path, const json& value);
// Appends one line (a line feed is added) in a single write, under the file's
// lock; creates folders. When the file does not end in a line feed (a run was
// killed in the middle of an append, leaving a torn line) one goes first, so
// that the new line never joins the torn one.
Result<void> append_line(const fs::path& path, std::string_view line);
// Every finished line of the file (ended by a line feed) that parses as JSON,
// in order; none when missing. An unfinished last line (an append in flight,
// or a torn one) and lines that do not parse are skipped.
std::vector<json> read_json_lines(const fs::path& path);
// The file's JSON; `missing` when the file does not exist; failure when it
// cannot be read or parsed.
Result<json> read_json(const fs::path& path, json missing);

// A JSON object file holding a list under `key`: {key: []} when the file is
// missing, and the member made an array when it is not one.
Result<json> read_list_file(const fs::path& path, std::string_view key);

// Holds an exclusive lock on "{path}.lock" for its lifetime, so that two runs
// changing the same file do not lose each other's change. Re-entrant within
// a thread: a lock on a path this thread already holds (an append_line to the
// file inside its read-modify-write) takes nothing more, where a second flock
// would wait for the first forever.
class FileLock {
public:
    explicit FileLock(const fs::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::string lock_path_;
    int fd_ = -1;
    bool nested_ = false;
};

// A fresh identifier: the prefix, a dash and eight random hex digits.
std::string new_id(std::string_view prefix);

}  // namespace standin
