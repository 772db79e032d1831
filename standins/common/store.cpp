#include "common/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "fleet/files/paths.hpp"

namespace standin {

// Reads context.now rather than the system clock, so stamps within a run follow that field.
std::string stamp(const Context& context) { return fleet::format_rfc3339(context.now, 0); }

// Keeps the first ten characters of the RFC 3339 text: the year, month and day with their dashes.
std::string date_of(std::int64_t seconds) { return fleet::format_rfc3339(seconds, 0).substr(0, 10); }

namespace {

std::string reason(const std::error_code& error) { return error.message(); }

// Creates every missing folder above path; existing folders are not an error, and a bare file name
// with no parent creates nothing and succeeds.
Result<void> make_parent(const fs::path& path) {
    std::error_code error;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
    if (error) return toolport::unexpected("cannot create " + path.parent_path().string() + ": " + reason(error));
    return {};
}

}  // namespace

// Binary mode returns the bytes unchanged, line feeds included; errno after the failed open
// supplies the reason.
Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return toolport::unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// The text in a fresh temporary file beside `path` (a name unique per
// process and per call, so that no two writers share one); creates folders.
Result<fs::path> write_temporary(const fs::path& path, std::string_view text) {
    if (auto made = make_parent(path); !made) return toolport::unexpected(made.error());
    // Shared by all threads: fetch_add gives each call its own number and the process id separates
    // concurrent runs, e.g. "data.json.tmp-4121-0", then "data.json.tmp-4121-1".
    static std::atomic<unsigned> serial{0};
    const fs::path temporary =
        path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // flush reports false when the open or the write before it failed, so this one test covers
    // both; errno is saved before remove can change it.
    if (!out.flush()) {
        const std::string why = std::strerror(errno);
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return toolport::unexpected("cannot write " + temporary.string() + ": " + why);
    }
    return temporary;
}

}  // namespace

Result<void> write_text(const fs::path& path, std::string_view text) {
    auto temporary = write_temporary(path, text);
    if (!temporary) return toolport::unexpected(temporary.error());
    std::error_code error;
    // rename replaces path in one step, so readers see the old text or the new one, never a
    // partial one.
    fs::rename(*temporary, path, error);
    if (error) {
        fs::remove(*temporary, error);
        return toolport::unexpected("cannot write " + path.string() + ": " + reason(error));
    }
    return {};
}

Result<fs::path> write_new_file(std::string_view text, const std::function<fs::path(int)>& candidate) {
    constexpr int most = 100000;
    // link needs both names on one file system, so the candidates are expected in candidate(1)'s
    // folder; otherwise link fails with an error other than EEXIST, and that failure is returned.
    auto temporary = write_temporary(candidate(1), text);
    if (!temporary) return toolport::unexpected(temporary.error());
    std::optional<Result<fs::path>> made;
    // EEXIST means the name is taken and moves on to the next; any other error ends the loop with
    // that failure. E.g. with candidates 1 and 2 taken, the file appears as candidate(3).
    for (int n = 1; n <= most && !made; ++n) {
        const fs::path name = candidate(n);
        if (::link(temporary->c_str(), name.c_str()) == 0) {
            made = name;
        } else if (errno != EEXIST) {
            made = toolport::unexpected("cannot write " + name.string() + ": " + std::strerror(errno));
        }
    }
    std::error_code ignored;
    // A successful link keeps the data under its new name, so the temporary is removed in every
    // case.
    fs::remove(*temporary, ignored);
    if (!made) return toolport::unexpected("cannot write " + candidate(1).string() + ": the next " + std::to_string(most) +
                                      " names are all taken");
    return *made;
}

Result<void> write_json(const fs::path& path, const json& value) { return write_text(path, dump(value) + "\n"); }

namespace {

// Whether the open file is empty or its last byte is a line feed.
bool ends_a_line(int fd) {
    struct stat info {};
    // A file that fstat cannot describe counts as ending a line, so no extra line feed is added.
    if (::fstat(fd, &info) != 0 || info.st_size == 0) return true;
    char last = 0;
    // pread reads the last byte at its offset without moving the descriptor; O_APPEND sends the
    // write below to the end anyway.
    return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last == '\n';
}

}  // namespace

Result<void> append_line(const fs::path& path, std::string_view line) {
    if (auto made = make_parent(path); !made) return made;
    // The lock spans the check of the last byte and the write, so no other locking writer can
    // append between them.
    FileLock lock(path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return toolport::unexpected("cannot append to " + path.string() + ": " + std::strerror(errno));
    // E.g. a file ending in {"a":1 after a killed run gets a line feed first, so the torn part
    // stays its own line, which readers drop as unparseable.
    std::string whole = ends_a_line(fd) ? "" : "\n";
    whole += line;
    whole += '\n';
    const ssize_t written = ::write(fd, whole.data(), whole.size());
    // close may change errno, so the write's error is kept first.
    const int saved = errno;
    ::close(fd);
    if (written < 0) return toolport::unexpected("cannot append to " + path.string() + ": " + std::strerror(saved));
    // A short write counts as a failure; the bytes already written stay in the file.
    if (written != static_cast<ssize_t>(whole.size())) {
        return toolport::unexpected("cannot append to " + path.string() + ": only " + std::to_string(written) + " of " +
                               std::to_string(whole.size()) + " bytes written");
    }
    return {};
}

std::vector<json> read_json_lines(const fs::path& path) {
    std::vector<json> values;
    auto text = read_text(path);
    if (!text) return values;
    std::string_view rest = *text;
    // Each pass takes the text up to the next line feed; e.g. {} then [1 then an unterminated {"a"
    // yields only {}.
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        // With exceptions off, bad input gives a discarded value instead of a throw.
        json value = json::parse(rest.substr(0, end), nullptr, false);
        if (!value.is_discarded()) values.push_back(std::move(value));
        rest.remove_prefix(end + 1);
    }
    return values;  // what is left has no line feed: unfinished
}

Result<json> read_json(const fs::path& path, json missing) {
    std::error_code error;
    // An error from exists, such as a permission failure, also counts as missing here.
    if (!fs::exists(path, error)) return missing;
    auto text = read_text(path);
    if (!text) return toolport::unexpected(text.error());
    json value = json::parse(*text, nullptr, false);
    if (value.is_discarded()) return toolport::unexpected(path.string() + " is not valid JSON");
    return value;
}

Result<json> read_list_file(const fs::path& path, std::string_view key) {
    auto stored = read_json(path, json{{key, json::array()}});
    if (!stored) return stored;
    if (!stored->is_object()) return toolport::unexpected(path.string() + " does not hold a JSON object");
    // operator[] inserts key when it is absent, so a stored object without the member also gains
    // an empty list.
    if (!(*stored)[key].is_array()) (*stored)[key] = json::array();
    return stored;
}

namespace {

// The lock files this thread holds, with how many FileLocks hold each.
std::map<std::string, int>& held_locks() {
    // The counts are per thread, so a FileLock in another thread of this process opens the lock
    // file again and waits on its own flock.
    thread_local std::map<std::string, int> held;
    return held;
}

}  // namespace

FileLock::FileLock(const fs::path& path) : lock_path_(path.string() + ".lock") {
    // The post-increment tests the count from before this lock: above zero means an outer FileLock
    // in this thread already holds the flock, so this one only counts.
    if (held_locks()[lock_path_]++ > 0) {
        nested_ = true;
        return;
    }
    (void)make_parent(path);
    fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // When the lock file cannot be opened, the object holds no lock but still counts itself, and
    // the destructor balances that count.
    if (fd_ < 0) return;
    // The wait is retried when a signal interrupts it; any other failure leaves the file unlocked.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FileLock::~FileLock() {
    auto& held = held_locks();
    // The entry is erased at zero so that the next FileLock on this path takes the flock afresh.
    if (--held[lock_path_] == 0) held.erase(lock_path_);
    if (!nested_ && fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::string new_id(std::string_view prefix) {
    // One generator per thread, seeded once from random_device, so threads never share its state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string id(prefix);
    id += '-';
    std::uint64_t bits = random();
    // Takes the low four bits eight times, so only the low 32 of the 64 random bits are used,
    // lowest nibble first.
    for (int i = 0; i < 8; ++i, bits >>= 4) id += digits[bits & 15];
    return id;
}

}  // namespace standin
