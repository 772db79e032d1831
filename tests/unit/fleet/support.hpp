// Test helpers for code that runs on an io_context or reads the environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/types.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace testing_support {

namespace fs = std::filesystem;

// Runs one awaitable to completion on a fresh io_context with `threads`
// workers, and returns its value. The context runs until all its work is
// done, background reaping included.
template <class T>
T run_sync(boost::asio::awaitable<T> task, int threads = 1) {
    boost::asio::io_context ctx;
    std::optional<T> result;
    std::exception_ptr error;
    boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T value) {
        if (e)
            error = e;
        else
            result = std::move(value);
    });
    std::vector<std::thread> extra;
    for (int i = 1; i < threads; ++i) extra.emplace_back([&] { ctx.run(); });
    ctx.run();
    for (auto& t : extra) t.join();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// Sets (or unsets, with nullopt) one environment variable for a scope.
class EnvVar {
public:
    EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder under the system's temporary directory, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "fleet-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes an executable shell script.
inline fs::path write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
}

// The process's state letter ('Z' for a zombie), or none if it cannot be read.
inline std::optional<char> process_state(pid_t pid) {
#if defined(__linux__)
    // Read with the system calls: the entry may vanish while it is read.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    const std::string stat(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    return stat[close + 2];
#else
    // Without /proc (macOS), ps tells.
    FILE* ps = ::popen(("ps -o stat= -p " + std::to_string(pid)).c_str(), "r");
    if (!ps) return std::nullopt;
    char buffer[64] = {};
    const bool got = std::fgets(buffer, sizeof buffer, ps) != nullptr;
    ::pclose(ps);
    const std::string text = got ? buffer : "";
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] == '\n') return std::nullopt;
    return text[first];
#endif
}

// True while the process runs: it exists and is not a zombie waiting to be
// reaped (an orphan's reaper may be slow to collect it).
inline bool running(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const auto state = process_state(pid);
    if (!state) return ::kill(pid, 0) == 0;
    return *state != 'Z';
}

// Waits until the process no longer runs, for at most a minute; true once it has ended.
inline bool ended(pid_t pid) {
    for (int i = 0; i < 6000 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !running(pid);
}

enum class Namespaced { passed, failed, unavailable };

// Runs `check` in a child process with a mount namespace of its own (root
// only, Linux only), where it may mount and unmount without touching the
// machine's; unavailable where no such namespace can be made.
template <class Check>
Namespaced in_mount_namespace(Check check) {
#if defined(__linux__)
    const pid_t pid = ::fork();
    if (pid < 0) return Namespaced::unavailable;
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return Namespaced::failed;
    return WEXITSTATUS(status) == 0 ? Namespaced::passed
           : WEXITSTATUS(status) == 2 ? Namespaced::unavailable
                                      : Namespaced::failed;
#else
    (void)check;
    return Namespaced::unavailable;
#endif
}

// Mounts the folder `from` at `to` too (inside in_mount_namespace's check).
inline bool bind_mount(const fs::path& from, const fs::path& to) {
#if defined(__linux__)
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
#else
    (void)from;
    (void)to;
    return false;
#endif
}

}  // namespace testing_support
