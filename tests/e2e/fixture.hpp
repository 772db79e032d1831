// End-to-end fixture: the real server binary on a free loopback port, with a
// temporary HOME and fleet home and recording stub programs first on PATH.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

using nlohmann::json;
namespace fs = std::filesystem;

inline constexpr const char* token = "e2e-test-token-0123456789abcdef";

struct StubReply {
    std::string out{}, err{};
    int exit_code = 0;
    double delay_seconds = 0;
};

struct StubCall {
    std::vector<std::string> args;  // without argv[0]
    std::string input;
};

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    json json_body() const { return json::parse(body); }
};

struct CallResult {
    std::string text;
    bool is_error = false;
    json result;
};

// A finished run of the binary (for start-up cases that end by themselves).
struct Exit {
    int status = -1;
    std::string err;
};

// A loopback connection to the port (with a 120 s receive limit), or -1.
int connect_to(int port);
// Sends one raw HTTP/1.1 request and reads the whole reply.
HttpReply http_request(int port, const std::string& method, const std::string& target, const std::string& body,
                       const std::map<std::string, std::string>& headers);
// Sends the request text exactly as given on a fresh connection and reads the whole reply.
HttpReply raw_request(int port, const std::string& request);
// The text of a POST of `body` to /mcp with the token, on a connection that
// closes after the reply.
std::string post_request(const std::string& body);
// The text of such a POST calling `tool` with `arguments`.
std::string call_request(const std::string& tool, json arguments);
// Sends the request text on a fresh connection and returns it unread, or -1.
int send_request(int port, const std::string& request);
// Reads the whole reply from the connection (to its end) and closes it.
HttpReply read_reply(int fd);

// The first lines of the first sanitizer report (AddressSanitizer,
// LeakSanitizer, UndefinedBehaviorSanitizer, ThreadSanitizer) in a program's
// standard error, or nothing when it holds none.
std::optional<std::string> sanitizer_report(const std::string& stderr_text);
// Fails the running test, naming the report, when `stderr_text` holds one.
void expect_no_sanitizer_report(const std::string& program, const std::string& stderr_text);

// A fresh temporary folder, removed with its owner.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class Server {
public:
    struct Options {
        std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
        // Whether a sanitizer report in the server's standard error fails the
        // test when the server is stopped.
        bool check_sanitizers = true;
    };

    // `max_files`: the server's descriptor limit, soft and hard (default: inherited).
    Server();
    explicit Server(Options options, std::optional<unsigned> max_files = std::nullopt);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    fs::path root() const { return dir_.path(); }
    fs::path home() const { return root() / "home"; }
    fs::path fleet_home() const { return home() / ".wendle"; }
    fs::path stub_dir() const { return root() / "stubs"; }
    int port() const { return port_; }
    std::string stderr_text() const;

    void stub(const std::string& program, StubReply reply);
    std::vector<StubCall> calls(const std::string& program) const;

    HttpReply request(const std::string& method, const std::string& target, const std::string& body,
                      std::map<std::string, std::string> headers = {}, bool with_token = true) const;
    HttpReply post(const std::string& body, std::map<std::string, std::string> headers = {}) const;
    json rpc(const std::string& method, json params = nullptr) const;
    CallResult call(const std::string& tool, json arguments) const;

private:
    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool check_sanitizers_ = true;
};

// A loopback port held bound (SO_REUSEADDR, not listening) until released:
// the server may bind it too, while other sockets, this suite's and parallel
// ones', cannot take it meanwhile.
class PortReservation {
public:
    PortReservation();
    ~PortReservation();
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;
    int port() const { return port_; }
    void release();

private:
    int fd_ = -1;
    int port_ = 0;
};

// The environment a test server gets, for the given root and port.
std::map<std::string, std::string> server_env(const fs::path& root, int port);
// Runs the binary with the environment to its end (or kills it after the
// limit). A sanitizer report in its standard error fails the test.
Exit run_to_exit(const std::map<std::string, std::optional<std::string>>& env, int limit_seconds = 10);

}  // namespace e2e
