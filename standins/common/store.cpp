#include "common/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "fleet/paths.hpp"

namespace standin {

std::string stamp(const Context& context) { return fleet::format_rfc3339(context.now, 0); }

std::string date_of(std::int64_t seconds) { return fleet::format_rfc3339(seconds, 0).substr(0, 10); }

namespace {

std::string reason(const std::error_code& error) { return error.message(); }

Result<void> make_parent(const fs::path& path) {
    std::error_code error;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected("cannot create " + path.parent_path().string() + ": " + reason(error));
    return {};
}

}  // namespace

Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Result<void> write_text(const fs::path& path, std::string_view text) {
    if (auto made = make_parent(path); !made) return made;
    const fs::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) return std::unexpected("cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return std::unexpected("cannot write " + path.string() + ": " + reason(error));
    }
    return {};
}

Result<void> append_line(const fs::path& path, std::string_view line) {
    if (auto made = make_parent(path); !made) return made;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("cannot append to " + path.string() + ": " + std::strerror(errno));
    std::string whole(line);
    whole += '\n';
    const ssize_t written = ::write(fd, whole.data(), whole.size());
    const int saved = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(whole.size())) {
        return std::unexpected("cannot append to " + path.string() + ": " + std::strerror(saved));
    }
    return {};
}

std::vector<json> read_json_lines(const fs::path& path) {
    std::vector<json> values;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        json value = json::parse(line, nullptr, false);
        if (!value.is_discarded()) values.push_back(std::move(value));
    }
    return values;
}

Result<json> read_json(const fs::path& path, json missing) {
    std::error_code error;
    if (!fs::exists(path, error)) return missing;
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error());
    json value = json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(path.string() + " is not valid JSON");
    return value;
}

Result<json> read_list_file(const fs::path& path, std::string_view key) {
    auto stored = read_json(path, json{{key, json::array()}});
    if (!stored) return stored;
    if (!stored->is_object()) return std::unexpected(path.string() + " does not hold a JSON object");
    if (!(*stored)[key].is_array()) (*stored)[key] = json::array();
    return stored;
}

FileLock::FileLock(const fs::path& path) {
    (void)make_parent(path);
    fd_ = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::string new_id(std::string_view prefix) {
    static std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string id(prefix);
    id += '-';
    std::uint64_t bits = random();
    for (int i = 0; i < 8; ++i, bits >>= 4) id += digits[bits & 15];
    return id;
}

}  // namespace standin
