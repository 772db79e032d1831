/*
 * Starts the server binary as a child process in a scratch directory with a fixed environment, and
 * talks to it over loopback HTTP/1.1, one connection per request. A Server reserves a port, spawns
 * the binary and polls until the port accepts. request, post, rpc and call each build on
 * http_request, which goes through raw_request to send_request and read_reply. Stub programs are
 * symlinks in the stubs directory, which comes first on PATH; their replies are JSON files written
 * here and their calls are read back from a log. On teardown the server is killed and its stderr
 * is searched for a sanitizer report; run_to_exit does the same for a server expected to end by
 * itself.
 */
#include "e2e/fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fleet/platform/platform.hpp"

extern char** environ;

namespace e2e {

namespace {

// Reads the file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Without the blank line that ends the head, the reply keeps its default fields. The body is
// everything after that line, taken as it is.
HttpReply parse_reply(const std::string& raw) {
    HttpReply reply;
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return reply;
    std::istringstream head(raw.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    // The three characters after the first space are the status, e.g. "HTTP/1.1 204 No Content"
    // gives 204.
    reply.status = std::stoi(line.substr(line.find(' ') + 1, 3));
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Names are lower-cased so that tests can look up "mcp-session-id" whatever case the
        // server sends; a repeated header keeps its last value.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers[name] = value;
    }
    reply.body = raw.substr(head_end + 4);
    return reply;
}

// The pointers point into `texts`, which must outlive them and must not be resized meanwhile; the
// trailing null ends the list as execve requires.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The highest descriptor this process has open; /dev/fd lists them on Linux
// as on macOS.
int highest_open_fd() {
    // Starts at 2 so the standard descriptors always count; an entry that is not a number is
    // skipped.
    int highest = 2;
    for (const auto& entry : fs::directory_iterator("/dev/fd", fs::directory_options::skip_permission_denied)) {
        try {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        } catch (const std::exception&) {
        }
    }
    return highest;
}

// Starts the binary with exactly `env`, stderr to `err_file`, and no other
// descriptor of this process: a test of the descriptor limit counts on it.
pid_t spawn_server(const std::map<std::string, std::string>& env, const fs::path& err_file,
                   std::optional<unsigned> max_files = std::nullopt) {
    std::vector<std::string> argv_text{VELMORA_BIN};
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    auto argv = c_strings(argv_text);
    auto envp = c_strings(env_text);
    // The descriptor scan and the argv and envp arrays are prepared before fork, so the child only
    // makes plain system calls before execve.
    const int highest = highest_open_fd();
    pid_t pid = ::fork();
    if (pid == 0) {
        int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        // Closes 3 up to the highest of the earlier scan, err and null; e.g. with highest 7, err 8
        // and null 9 it closes 3 to 9, which also closes the originals already copied onto 0 to 2.
        for (int fd = 3; fd <= std::max({highest, err, null}); ++fd) ::close(fd);
        if (max_files) {
            // Soft and hard limits are both set, in the child only, so the server starts with
            // exactly max_files descriptors allowed.
            const rlimit limit{*max_files, *max_files};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execve(VELMORA_BIN, argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// A present value replaces or adds the variable, and nullopt removes it from the base environment,
// so a test can unset a variable that server_env sets.
std::map<std::string, std::string> merged_env(const fs::path& root, int port,
                                              const std::map<std::string, std::optional<std::string>>& changes) {
    auto env = server_env(root, port);
    for (const auto& [name, value] : changes) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    return env;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmora-e2e-XXXXXX").string();
    // mkdtemp replaces the X characters in place; the canonical form stores the path with no
    // symlinks in it.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are restored first, so a directory a test made unreadable can still be
    // removed; errors are ignored so the destructor never throws.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

int connect_to(int port) {
    int fd = fleet::cloexec_socket(AF_INET, SOCK_STREAM).release();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // A 120-second receive time-out makes recv in read_reply fail rather than wait forever on a
    // server that never answers.
    timeval limit{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Binding loopback with port 0 lets the kernel choose a free port, which getsockname reads back;
// the socket holds that port until release.
PortReservation::PortReservation() {
    fd_ = fleet::cloexec_socket(AF_INET, SOCK_STREAM).release();
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot reserve a loopback port");
    }
    port_ = ntohs(addr.sin_port);
}

PortReservation::~PortReservation() { release(); }

// Safe to call twice: fd_ is -1 after the first call.
void PortReservation::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The stubs directory goes ahead of the inherited PATH so stub programs shadow real ones;
// /usr/bin:/bin is used when PATH is unset.
std::map<std::string, std::string> server_env(const fs::path& root, int port) {
    const char* path = std::getenv("PATH");
    return {
        {"HOME", (root / "home").string()},
        {"WENDLE_HOME", (root / "home" / ".wendle").string()},
        {"PATH", (root / "stubs").string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"VELMORA_STUB_DIR", (root / "stubs").string()},
        {"VELMORA_MCP_BEARER", token},
        {"VELMORA_MCP_ADDR", "127.0.0.1:" + std::to_string(port)},
        {"LANG", "C.UTF-8"},
        // The suites written when one table held 64 tasks fill it from one token.
        {"VELMORA_TASKS_PER_TOKEN", "64"},
    };
}

HttpReply http_request(int port, const std::string& method, const std::string& target, const std::string& body,
                       const std::map<std::string, std::string>& headers) {
    // Connection: close makes the server close after its reply, and read_reply relies on that end
    // of stream to know the reply is complete.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    // A POST always carries Content-Length, 0 when its body is empty; other methods carry it only
    // with a body.
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return raw_request(port, request);
}

HttpReply raw_request(int port, const std::string& request) {
    int fd = send_request(port, request);
    if (fd < 0) throw std::runtime_error("cannot connect to the server");
    return read_reply(fd);
}

std::string post_request(const std::string& body) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " +
           std::string(token) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string call_request(const std::string& tool, json arguments) {
    const json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                          {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}};
    return post_request(message.dump());
}

// Loops over partial sends; on an error it stops but still returns the descriptor, so the caller
// reads whatever reply came.
int send_request(int port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return -1;
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = fleet::send_without_sigpipe(fd, request.data() + sent, request.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return fd;
}

HttpReply read_reply(int fd) {
    std::string raw;
    char chunk[65536];
    // Reads until end of stream, error or time-out, then closes the descriptor, which the caller
    // must not use afterwards.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) raw.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return parse_reply(raw);
}

// Skips lines until one holds a sanitizer opening, then takes that line and whatever follows, up
// to 12 lines in all; nullopt when no opening appears.
std::optional<std::string> sanitizer_report(const std::string& stderr_text) {
    // The line each sanitizer opens its report with.
    static constexpr std::string_view openings[] = {
        "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "ERROR: UndefinedBehaviorSanitizer",
        "runtime error: ", "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
    };
    constexpr int shown_lines = 12;
    std::istringstream lines(stderr_text);
    std::string report;
    int taken = 0;
    for (std::string line; std::getline(lines, line) && taken < shown_lines;) {
        if (taken == 0 && std::ranges::none_of(openings, [&](auto opening) { return line.contains(opening); })) {
            continue;
        }
        report += line + "\n";
        ++taken;
    }
    if (taken == 0) return std::nullopt;
    return report;
}

void expect_no_sanitizer_report(const std::string& program, const std::string& stderr_text) {
    if (auto report = sanitizer_report(stderr_text)) {
        ADD_FAILURE() << program << " reported to its standard error:\n" << *report;
    }
}

Server::Server() : Server(Options{}) {}

// The port reservation lives only in this constructor, so it is held while the child is spawned
// and closed once the constructor returns or throws.
Server::Server(Options options, std::optional<unsigned> max_files) : check_sanitizers_(options.check_sanitizers) {
    fs::create_directories(fleet_home());
    fs::create_directories(stub_dir());
    PortReservation reservation;
    port_ = reservation.port();
    pid_ = spawn_server(merged_env(root(), port_, options.env), root() / "server.stderr", max_files);
    // Polls every 10 ms for up to 20 s. If the child has exited, waitpid has reaped it, so pid_
    // becomes -1 and the destructor kills nothing.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        if (int fd = connect_to(port_); fd >= 0) {
            ::close(fd);
            return;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A throwing constructor skips the destructor, so no sanitizer check runs here; the thrown
    // message carries the server's stderr.
    throw std::runtime_error("server did not start: " + stderr_text());
}

// The server is killed, not stopped: a report it wrote while it ran is in
// its standard error already (a leak report, written at a normal exit only,
// is the start-up cases' to find).
Server::~Server() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Runs after the kill and wait, so the stderr file holds everything the server wrote.
    if (check_sanitizers_) expect_no_sanitizer_report("the server on port " + std::to_string(port_), stderr_text());
}

std::string Server::stderr_text() const { return read_file(root() / "server.stderr"); }

void Server::stub(const std::string& program, StubReply reply) {
    const fs::path link = stub_dir() / program;
    // The symlink is made once per program; later calls only replace the reply.
    if (!fs::exists(fs::symlink_status(link))) fs::create_symlink(STUB_BIN, link);
    json answer = {{"out", reply.out}, {"err", reply.err}, {"exit_code", reply.exit_code},
                 {"delay_seconds", reply.delay_seconds}};
    const fs::path file = stub_dir() / (program + ".reply");
    // Writing a ".new" file and renaming it over the reply, within one directory, lets a stub
    // reading at that moment see a whole reply, old or new, never a partial one.
    std::ofstream(file.string() + ".new") << answer.dump();
    fs::rename(file.string() + ".new", file);
}

std::vector<StubCall> Server::calls(const std::string& program) const {
    std::vector<StubCall> calls;
    // One JSON object per log line with "args" and "input"; a program that never ran has no log
    // and gives no calls.
    std::istringstream lines(read_file(stub_dir() / (program + ".log")));
    for (std::string line; std::getline(lines, line);) {
        json call = json::parse(line);
        calls.push_back({call["args"].get<std::vector<std::string>>(), call["input"].get<std::string>()});
    }
    return calls;
}

HttpReply Server::request(const std::string& method, const std::string& target, const std::string& body,
                          std::map<std::string, std::string> headers, bool with_token) const {
    // emplace keeps an Authorization or Content-Type the caller already set, so a test can send
    // its own.
    if (with_token) headers.emplace("Authorization", std::string("Bearer ") + token);
    if (!body.empty()) headers.emplace("Content-Type", "application/json");
    return http_request(port_, method, target, body, headers);
}

HttpReply Server::post(const std::string& body, std::map<std::string, std::string> headers) const {
    return request("POST", "/mcp", body, std::move(headers));
}

json Server::rpc(const std::string& method, json params) const {
    json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
    // A null params leaves the key out of the message.
    if (!params.is_null()) message["params"] = std::move(params);
    HttpReply reply = post(message.dump());
    // Only the HTTP status is checked: a JSON-RPC error answered with 200 is returned as it is.
    if (reply.status != 200) throw std::runtime_error("HTTP " + std::to_string(reply.status) + ": " + reply.body);
    return reply.json_body();
}

CallResult Server::call(const std::string& tool, json arguments) const {
    json reply = rpc("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
    if (!reply.contains("result")) throw std::runtime_error("tools/call failed: " + reply.dump());
    const json& result = reply["result"];
    // Takes the first content item's text and isError, and keeps the whole result as the third
    // field.
    return {result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>(), result};
}

Exit run_to_exit(const std::map<std::string, std::optional<std::string>>& env, int limit_seconds) {
    TempDir dir;
    fs::create_directories(dir.path() / "home" / ".wendle");
    fs::create_directories(dir.path() / "stubs");
    const fs::path err_file = dir.path() / "stderr";
    PortReservation reservation;
    pid_t pid = spawn_server(merged_env(dir.path(), reservation.port(), env), err_file);
    int status = 0;
    bool timed_out = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    // waitpid returns 0 while the child runs. Past the limit the child is killed and reaped, so no
    // process outlives the call.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The code is the exit status only for a normal exit within time; e.g. exit(3) gives 3, while
    // a signal or a time-out gives -1.
    Exit exit{!timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err_file)};
    // This server ends by itself, so its stderr can hold reports written only at a normal exit,
    // such as a leak report.
    expect_no_sanitizer_report("the server run to its end", exit.err);
    return exit;
}

}  // namespace e2e
