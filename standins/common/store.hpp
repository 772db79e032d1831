// The stand-ins' data under the fleet home: whole files written atomically,
// line files appended to, JSON read leniently, and a lock for the
// read-modify-write of a shared file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/toolport.hpp>

#include "common/reply.hpp"

namespace standin {

namespace fs = std::filesystem;
using toolport::Result;

// What a subcommand may use besides its arguments.
struct Context {
    fs::path home;                            // the fleet home
    std::function<std::string()> read_input;  // the whole standard input
    std::int64_t now = 0;                     // Unix seconds, fixed for the run
};

// "YYYY-MM-DDTHH:MM:SS.000Z" of the context's clock.
std::string stamp(const Context& context);
// "YYYY-MM-DD" of a Unix second.
std::string date_of(std::int64_t seconds);

// The whole file; failure "cannot read {path}: {reason}".
Result<std::string> read_text(const fs::path& path);
// Replaces the file through a temporary one renamed over it; creates folders.
Result<void> write_text(const fs::path& path, std::string_view text);
// Appends one line (a line feed is added) in a single write; creates folders.
Result<void> append_line(const fs::path& path, std::string_view line);
// Every line of the file that parses as JSON, in order; none when missing.
std::vector<json> read_json_lines(const fs::path& path);
// The file's JSON; `missing` when the file does not exist; failure when it
// cannot be read or parsed.
Result<json> read_json(const fs::path& path, json missing);

// A JSON object file holding a list under `key`: {key: []} when the file is
// missing, and the member made an array when it is not one.
Result<json> read_list_file(const fs::path& path, std::string_view key);

// Holds an exclusive lock on "{path}.lock" for its lifetime, so that two runs
// changing the same file do not lose each other's change.
class FileLock {
public:
    explicit FileLock(const fs::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// A fresh identifier: the prefix, a dash and eight random hex digits.
std::string new_id(std::string_view prefix);

}  // namespace standin
