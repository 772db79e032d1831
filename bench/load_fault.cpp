// The load and fault run against a running server, from one thread with
// non-blocking sockets and poll:
//   - one probe connection that pings every 100 ms (its latencies are the
//     figure that matters: the server must keep answering);
//   - LOAD_KEEPALIVE keep-alive connections, each pinging about once a second;
//   - LOAD_SLOW connections sending a request one byte a second (reopened
//     whenever the server closes them);
//   - LOAD_FAULTS connections sending, in turn, an oversize body, a malformed
//     request line, a body that is not UTF-8 and a header with a control
//     byte, each on a fresh connection, checking the refusal;
//   - LOAD_HANGING concurrent `sessions` calls whose companion sleeps past
//     the call's limit (the server runs with BENCH_COMPANION_SLEEP set);
//   - a sqlite3 process holding the ledger's write lock for LOAD_LOCK_SECONDS
//     while LOAD_WRITERS connections file work into the ledger.
// Afterwards it waits for the server to settle and checks that its
// descriptors are back at their starting count, that no child is a zombie,
// and that its resident memory is within LOAD_RSS_SLACK_KIB of the baseline.
// Exits 0 when every check passes.
//
// Usage: load_fault PORT SERVER_PID LEDGER   (token in VELMORA_MCP_BEARER)
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Passed to posix_spawnp in hold_write_lock so the sqlite3 shell inherits this process's
// environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An unset or empty variable gives the fallback, but a non-numeric value gives 0 through atol; for
// example, LOAD_SLOW=abc opens no slow connections.
long env_long(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atol(value) : fallback;
}

// Measured on the steady clock, so latencies are not disturbed by changes to the wall clock.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ------------------------------------------------------------ server's /proc

long fd_count(pid_t pid) {
    // Returns -1 when the directory cannot be opened, for example after the server has exited; the
    // settle loop in main then never sees the baseline count again.
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return -1;
    // Descriptor entries are named by number, so any name starting with '.' is only "." or "..".
    long count = 0;
    while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// Returns -1 when the status file has no VmRSS line or cannot be read.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // atol skips the spaces after the six-character prefix and stops at the unit, so "VmRSS:
        // 12345 kB" gives 12345.
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The states of the server's children ('Z' for a zombie).
std::vector<char> child_states(pid_t parent) {
    std::vector<char> states;
    DIR* proc = ::opendir("/proc");
    // Scans every process and keeps those whose parent is `parent`; the scan is empty if /proc
    // cannot be opened.
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        // Only entries whose names start with a digit from 1 to 9 are processes.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The command name sits in parentheses and may itself contain spaces or ')', so parsing
        // starts after the last ')'. A process that vanished yields empty text and is skipped
        // here.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        // For "123 (sh) S 456 …", the state is 'S' and the parent is 456.
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent) states.push_back(state);
    }
    if (proc) ::closedir(proc);
    return states;
}

// ----------------------------------------------------------------- requests

std::string post(const std::string& token, const std::string& body) {
    // Declares no Connection header, so under HTTP/1.1 the connection stays open for further
    // requests.
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ping(const std::string& token) { return post(token, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"); }

// `arguments` is spliced in as raw text and must already be a JSON value.
std::string tool_call(const std::string& token, const std::string& name, const std::string& arguments) {
    return post(token, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
                           R"(","arguments":)" + arguments + "}}");
}

struct Fault {
    const char* name;
    std::string request;
    std::vector<int> expected;  // statuses; 0 = closed without a reply
};

// Connections take these kinds in turn by index, so their order sets the rotation. The oversize
// case declares 3 MiB but sends only 256 KiB, so a 413 can only come from the declared length. The
// control-byte case passes either on a 400 or on a close with no reply.
std::vector<Fault> faults(const std::string& token) {
    const std::string auth = "Authorization: Bearer " + token + "\r\n";
    return {
        {"oversize body",
         "POST /mcp HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 3145728\r\n\r\n" + std::string(256 * 1024, 'a'),
         {413}},
        {"malformed request line", "GARBAGE / NONSENSE\r\n\r\n", {400}},
        {"non-UTF-8 body", post(token, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\xfe\xc3\"}"), {400}},
        {"control byte in a header", "POST /mcp HTTP/1.1\r\nHost: x\r\n" + auth + "X-Note: a\x01z\r\nContent-Length: 2\r\n\r\n{}",
         {400, 0}},
    };
}

// A whole HTTP reply at the front of `in`: its status, body and length.
struct Parsed {
    int status = 0;
    std::string body;
    // Bytes at the front of the input that this reply used, which the caller erases.
    std::size_t length = 0;
};

// Returns nothing until both the head and the whole declared body have arrived.
std::optional<Parsed> parse_reply(const std::string& in) {
    const auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    Parsed reply;
    // An unreadable status line is returned as status -1 with the whole buffer as its length, so
    // the caller drops everything it has buffered.
    if (std::sscanf(in.c_str(), "HTTP/1.%*d %d", &reply.status) != 1) return Parsed{-1, "", in.size()};
    std::size_t content_length = 0;
    std::istringstream head(in.substr(0, end));
    for (std::string line; std::getline(head, line);) {
        std::string lower = line;
        // Header names are matched case-insensitively on a lowered copy. The value is read from
        // the original line past the 15 characters of "content-length:".
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.starts_with("content-length:")) content_length = std::strtoul(line.c_str() + 15, nullptr, 10);
    }
    // With a head ending at offset 100 and Content-Length 40, 144 bytes are needed; 120 buffered
    // bytes give nothing yet. A reply without Content-Length has an empty body.
    if (in.size() < end + 4 + content_length) return std::nullopt;
    reply.body = in.substr(end + 4, content_length);
    reply.length = end + 4 + content_length;
    return reply;
}

// ------------------------------------------------------------- connections

enum class Role { probe, keepalive, slow, fault, hang, writer };

struct Conn {
    Role role;
    int fd = -1;
    std::string out{};
    // Bytes of `out` already written to the socket.
    std::size_t sent = 0;
    std::string in{};
    bool awaiting = false;   // a request is out, its reply not yet in
    // Set after a send error, so polling stops asking to write but still reads the server's
    // answer.
    bool writes_closed = false;
    Clock::time_point wake{};  // next send (or next byte, for slow ones)
    Clock::time_point sent_at{};
    // Rotating index into the fault list, advanced after each judged connection.
    std::size_t fault = 0;
};

struct Stats {
    std::vector<double> probe_ms;
    long probe_failures = 0;
    long keepalive_replies = 0, keepalive_failures = 0;
    long slow_closed = 0;
    long connect_failures = 0;
    std::map<std::string, long> fault_ok, fault_bad;
    std::vector<std::string> fault_samples;
    long hang_replies = 0, hang_errors = 0, hang_failures = 0;
    double hang_max_ms = 0;
    std::string hang_sample;
    long writer_replies = 0, writer_locked = 0, writer_failures = 0;
};

class Driver {
public:
    Driver(int port, std::string token) : port_(port), token_(std::move(token)), faults_(faults(token_)) {}

    Conn& add(Role role, Clock::time_point wake, std::size_t fault = 0) {
        // Each Conn is held by its own pointer, so the references handed out here stay valid as
        // the vector grows.
        conns_.push_back(std::make_unique<Conn>(Conn{.role = role, .wake = wake, .fault = fault}));
        Conn& conn = *conns_.back();
        open(conn);
        return conn;
    }

    // Also reconnects an existing Conn, resetting its buffers and flags. The connect is
    // non-blocking: EINPROGRESS is normal, and completion shows up as writability in poll.
    void open(Conn& conn) {
        conn.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // On a failed connect the fd stays -1, so step skips this connection from then on.
        if (::connect(conn.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            ::close(conn.fd);
            conn.fd = -1;
            ++stats.connect_failures;
        }
        conn.in.clear();
        conn.out.clear();
        conn.sent = 0;
        conn.awaiting = false;
        conn.writes_closed = false;
        // Slow connections queue a ping without marking it awaited; sendable trickles it out one
        // byte at a time.
        if (conn.role == Role::slow) conn.out = ping(token_);
        if (conn.role == Role::fault) conn.out = faults_[conn.fault % faults_.size()].request;
        // A hanging call is sent once per connection. The connection closes after its reply and is
        // never reopened.
        if (conn.role == Role::hang) send(conn, tool_call(token_, "sessions", "{}"));
    }

    // Starts a request: resets progress, marks it awaited and stamps the time used for its
    // latency.
    void send(Conn& conn, std::string request) {
        conn.out = std::move(request);
        conn.sent = 0;
        conn.awaiting = true;
        conn.sent_at = Clock::now();
    }

    // Harmless to call twice, because fd is set to -1 after the first close.
    void close(Conn& conn) {
        if (conn.fd >= 0) ::close(conn.fd);
        conn.fd = -1;
    }

    // Every connection of these roles is closed for good.
    void stop(std::initializer_list<Role> roles) {
        // Stopped connections stay in the list with fd -1, so step ignores them and nothing
        // reopens them.
        for (auto& conn : conns_) {
            if (std::ranges::find(roles, conn->role) != roles.end()) close(*conn);
        }
    }

    std::size_t open_count(Role role) const {
        return std::ranges::count_if(conns_, [&](const auto& c) { return c->role == role && c->fd >= 0; });
    }

    // One poll round: sends what is due, reads what arrived.
    void step(bool writers_active) {
        // due() runs before events are chosen, so a request that falls due is written in the same
        // round.
        const auto now = Clock::now();
        std::vector<pollfd> fds;
        std::vector<Conn*> owners;
        for (auto& owned : conns_) {
            Conn& conn = *owned;
            if (conn.fd < 0) continue;
            due(conn, now, writers_active);
            short events = POLLIN;
            // Asks to write only while bytes are allowed out; for a slow connection that means one
            // byte per second.
            if (conn.sent < sendable(conn) && !conn.writes_closed) events |= POLLOUT;
            fds.push_back({conn.fd, events, 0});
            owners.push_back(&conn);
        }
        // Waits at most 20 ms; a timeout or an interrupted poll just ends the round.
        if (::poll(fds.data(), fds.size(), 20) <= 0) return;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Writes before reads within a round, so a connection can send and then take its reply
            // on the same pass.
            if (fds[i].revents & POLLOUT) write_some(*owners[i]);
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_some(*owners[i]);
        }
    }

    // Public so main can reset the counters after warm-up and read them at the end.
    Stats stats;

private:
    // How much of `out` may be on the wire by now.
    std::size_t sendable(const Conn& conn) const {
        if (conn.role != Role::slow) return conn.out.size();
        // Slow connections may send one byte beyond what has been sent once their wake time
        // passes. With 120 bytes out, 30 sent and the wake time past, the limit is 31.
        return std::min(conn.out.size(), conn.sent + (Clock::now() >= conn.wake ? 1 : 0));
    }

    void due(Conn& conn, Clock::time_point now, bool writers_active) {
        // Nothing is sent while a reply is pending or before the wake time. Slow, fault and hang
        // connections never send from here.
        if (conn.awaiting || now < conn.wake) return;
        if (conn.role == Role::probe || conn.role == Role::keepalive) send(conn, ping(token_));
        // Writers file work only while the lock window is active, and sit idle afterwards.
        if (conn.role == Role::writer && writers_active) {
            send(conn, tool_call(token_, "work_file",
                                 R"({"project_key":"-bench-proj-01","kind":"todo","text":"filed under the lock )" +
                                     std::to_string(++filed_) + "\"}"));
        }
    }

    void write_some(Conn& conn) {
        const std::size_t limit = sendable(conn);
        // MSG_NOSIGNAL, together with SIGPIPE being ignored, turns a write to a closed peer into
        // an error instead of a signal.
        const ssize_t n = ::send(conn.fd, conn.out.data() + conn.sent, limit - conn.sent, MSG_NOSIGNAL);
        if (n > 0) {
            conn.sent += static_cast<std::size_t>(n);
            // The next byte of a slow request is due one second after this one.
            if (conn.role == Role::slow) conn.wake = Clock::now() + 1s;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            conn.writes_closed = true;  // refused mid-body: read what the server said
        }
    }

    void read_some(Conn& conn) {
        char buffer[65536];
        // A return of zero (end of stream) or a hard error falls through to closed().
        const ssize_t n = ::recv(conn.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            conn.in.append(buffer, static_cast<std::size_t>(n));
            // Fault replies are only buffered here; they are judged in closed() once the server
            // ends the connection.
            if (conn.role != Role::fault) replies(conn);
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        closed(conn);
    }

    void replies(Conn& conn) {
        // Loops because one read may carry several complete replies.
        while (auto reply = parse_reply(conn.in)) {
            conn.in.erase(0, reply->length);
            const double ms = ms_since(conn.sent_at);
            conn.awaiting = false;
            const bool ok = reply->status == 200;
            switch (conn.role) {
                case Role::probe:
                    // Only successful probes contribute latencies; any other status counts as a
                    // failure.
                    ok ? stats.probe_ms.push_back(ms) : void(++stats.probe_failures);
                    conn.wake = Clock::now() + 100ms;
                    break;
                case Role::keepalive:
                    ok ? void(++stats.keepalive_replies) : void(++stats.keepalive_failures);
                    // Waits between 500 and 1499 ms, about one ping a second on average.
                    conn.wake = Clock::now() + std::chrono::milliseconds(500 + random_() % 1000);
                    break;
                case Role::writer:
                    ++stats.writer_replies;
                    // A locked reply is counted separately, even when its HTTP status is 200.
                    if (reply->body.find("database is locked") != std::string::npos) ++stats.writer_locked;
                    if (!ok) ++stats.writer_failures;
                    conn.wake = Clock::now() + 50ms;
                    break;
                case Role::hang:
                    ++stats.hang_replies;
                    stats.hang_max_ms = std::max(stats.hang_max_ms, ms);
                    // Passes only as HTTP 200 carrying a tool error; any other reply counts as a
                    // failure.
                    if (ok && reply->body.find("\"isError\":true") != std::string::npos) ++stats.hang_errors;
                    else ++stats.hang_failures;
                    if (stats.hang_sample.empty()) stats.hang_sample = reply->body.substr(0, 200);
                    close(conn);
                    // Returns at once because the connection is now closed and the loop must not
                    // parse further.
                    return;
                case Role::slow:
                case Role::fault:
                    break;
            }
        }
    }

    void closed(Conn& conn) {
        close(conn);
        switch (conn.role) {
            case Role::probe:
            case Role::keepalive:
            case Role::writer:
                // An idle keep-alive connection may be closed; one awaiting a reply may not.
                if (conn.awaiting) {
                    (conn.role == Role::probe ? stats.probe_failures
                     : conn.role == Role::keepalive ? stats.keepalive_failures
                                                     : stats.writer_failures)++;
                }
                // Reconnects, delaying the first ping by 100 ms through the wake time.
                conn.wake = Clock::now() + 100ms;
                open(conn);
                break;
            case Role::slow:
                ++stats.slow_closed;
                open(conn);
                break;
            case Role::fault: {
                const Fault& fault = faults_[conn.fault % faults_.size()];
                int status = 0;
                // The status stays 0 when nothing arrived, which matches a "closed without a
                // reply" expectation.
                std::sscanf(conn.in.c_str(), "HTTP/1.%*d %d", &status);
                if (std::ranges::find(fault.expected, status) != fault.expected.end()) {
                    ++stats.fault_ok[fault.name];
                } else {
                    ++stats.fault_bad[fault.name];
                    if (stats.fault_samples.size() < 5)
                        stats.fault_samples.push_back(std::string(fault.name) + ": " + conn.in.substr(0, 80));
                }
                // The next connection sends the next kind: a connection starting at 1 goes 1, 2,
                // 3, 0, and so on.
                ++conn.fault;
                open(conn);
                break;
            }
            case Role::hang:
                // Closed before its reply, a hanging call is lost and not reopened.
                ++stats.hang_failures;
                break;
        }
    }

    int port_;
    std::string token_;
    std::vector<Fault> faults_;
    std::vector<std::unique_ptr<Conn>> conns_;
    // The fixed seed makes the keep-alive delays repeat from run to run.
    std::minstd_rand random_{42};
    long filed_ = 0;
};

// The sqlite3 shell holding the ledger's write lock for `seconds`.
pid_t hold_write_lock(const std::string& ledger, long seconds) {
    // BEGIN IMMEDIATE and the UPDATE take the write lock. COMMIT reaches sqlite3 through the pipe
    // only after the sleep, so the lock is held for `seconds`.
    const std::string script = "(echo 'BEGIN IMMEDIATE; UPDATE federation_identity SET v = v;'; sleep " +
                               std::to_string(seconds) + "; echo 'COMMIT;') | sqlite3 '" + ledger + "'";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    // Returns -1 on spawn failure; main then tries again on each later round.
    if (::posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

// Takes a copy so sorting leaves the caller's order alone.
double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    // Index floor(q·n), clamped to the last element. With n = 200, q = 0.99 gives index 198, and q
    // = 1.0 gives 199, the maximum.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

bool check(bool ok, const std::string& what) {
    std::printf("%s  %s\n", ok ? "pass" : "FAIL", what.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The bearer token must be present in the environment; exit code 2 marks a usage error.
    if (argc != 4 || !std::getenv("VELMORA_MCP_BEARER")) {
        std::fprintf(stderr, "usage: VELMORA_MCP_BEARER=… load_fault PORT SERVER_PID LEDGER\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const pid_t server = std::atoi(argv[2]);
    const std::string ledger = argv[3];
    const long seconds = env_long("LOAD_SECONDS", 40);
    const long keepalive = env_long("LOAD_KEEPALIVE", 1000);
    const long slow = env_long("LOAD_SLOW", 100);
    const long fault_conns = env_long("LOAD_FAULTS", 4);
    const long hanging = env_long("LOAD_HANGING", 200);
    const long writers = env_long("LOAD_WRITERS", 16);
    const long lock_seconds = env_long("LOAD_LOCK_SECONDS", 10);
    const long settle_seconds = env_long("LOAD_SETTLE_SECONDS", 90);
    const long rss_slack = env_long("LOAD_RSS_SLACK_KIB", 8192);

    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Raises the soft descriptor limit to the hard one. The default counts open 1 + 1000 + 100 + 4
    // + 200 + 16 = 1321 sockets.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::signal(SIGPIPE, SIG_IGN);

    Driver driver(port, std::getenv("VELMORA_MCP_BEARER"));
    // Warm up with one ping (on a connection that closes after one reply),
    // then take the baseline.
    {
        // The hang role closes itself after one reply and is never reopened, which suits a
        // one-shot warm-up.
        Conn& warm = driver.add(Role::hang, Clock::now());
        // Replaces the sessions call that open() queued; nothing has been written yet because no
        // step has run.
        driver.send(warm, ping(std::getenv("VELMORA_MCP_BEARER")));
        for (auto until = Clock::now() + 10s; warm.fd >= 0 && Clock::now() < until;) driver.step(false);
        // Clears the warm-up reply so it is not counted among the hanging calls.
        driver.stats = Stats{};
    }
    ::usleep(200000);
    const long base_fds = fd_count(server), base_rss = rss_kib(server);
    std::printf("baseline: %ld descriptors, RSS %ld KiB\n", base_fds, base_rss);

    const auto start = Clock::now();
    driver.add(Role::probe, start);
    // Staggers the first pings over the first second, one millisecond apart modulo 1000.
    for (long i = 0; i < keepalive; ++i) driver.add(Role::keepalive, start + std::chrono::milliseconds(i % 1000));
    for (long i = 0; i < slow; ++i) driver.add(Role::slow, start);
    // Each fault connection starts on a different kind, so with four connections every kind is in
    // flight at once.
    for (long i = 0; i < fault_conns; ++i) driver.add(Role::fault, start, static_cast<std::size_t>(i));
    for (long i = 0; i < hanging; ++i) driver.add(Role::hang, start);
    const auto lock_at = start + 5s;
    const auto lock_end = lock_at + std::chrono::seconds(lock_seconds);
    // Writers first wake 200 ms after the lock is taken, so their first filings meet the held
    // lock.
    for (long i = 0; i < writers; ++i) driver.add(Role::writer, lock_at + 200ms);
    pid_t locker = -1;
    long peak_fds = 0, peak_rss = 0;

    const auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        // The lock holder is started at most once, on the first round past lock_at.
        if (locker < 0 && Clock::now() >= lock_at) locker = hold_write_lock(ledger, lock_seconds);
        driver.step(Clock::now() < lock_end);
        // Peaks are sampled once per round, roughly every 20 ms plus the cost of reading /proc.
        peak_fds = std::max(peak_fds, fd_count(server));
        peak_rss = std::max(peak_rss, rss_kib(server));
    }
    driver.stop({Role::probe, Role::keepalive, Role::slow, Role::fault, Role::writer});
    // Hanging calls get up to 60 more seconds to be answered before being cut off.
    for (auto until = Clock::now() + 60s; driver.open_count(Role::hang) > 0 && Clock::now() < until;) driver.step(false);
    driver.stop({Role::hang});
    // Reaps the lock-holding shell, which is this process's child, not the server's.
    if (locker > 0) ::waitpid(locker, nullptr, 0);

    // Settle: children reaped, descriptors back.
    std::vector<char> states;
    long fds = 0;
    const auto settle_until = Clock::now() + std::chrono::seconds(settle_seconds);
    // Polls every half second until the server has no children and its descriptor count equals the
    // baseline, or the settle time runs out.
    do {
        ::usleep(500000);
        states = child_states(server);
        fds = fd_count(server);
    } while ((!states.empty() || fds != base_fds) && Clock::now() < settle_until);
    ::usleep(500000);
    const long rss = rss_kib(server);
    // Counts only the zombies among whatever children remain.
    const long zombies = std::ranges::count(states, 'Z');

    const Stats& s = driver.stats;
    std::printf("probe: %zu pings answered, p50 %.1f ms, p99 %.1f ms, max %.1f ms, %ld failures\n", s.probe_ms.size(),
                percentile(s.probe_ms, 0.5), percentile(s.probe_ms, 0.99), percentile(s.probe_ms, 1.0),
                s.probe_failures);
    std::printf("keep-alive: %ld pings answered on %ld connections, %ld failures, %ld failed connects\n",
                s.keepalive_replies, keepalive, s.keepalive_failures, s.connect_failures);
    std::printf("slow: %ld connections closed by the server and reopened\n", s.slow_closed);
    for (const auto& [name, count] : s.fault_ok) std::printf("fault %s: %ld refused as expected\n", name.c_str(), count);
    for (const auto& [name, count] : s.fault_bad) std::printf("fault %s: %ld UNEXPECTED\n", name.c_str(), count);
    for (const auto& sample : s.fault_samples) std::printf("  e.g. %s\n", sample.c_str());
    std::printf("hanging calls: %ld answered (%ld as failures, slowest %.1f s), %ld lost; e.g. %s\n", s.hang_replies,
                s.hang_errors, s.hang_max_ms / 1000, s.hang_failures, s.hang_sample.c_str());
    std::printf("ledger writers under the lock: %ld replies, %ld \"database is locked\", %ld failures\n",
                s.writer_replies, s.writer_locked, s.writer_failures);
    std::printf("server: peak %ld descriptors, peak RSS %ld KiB; after settling %ld descriptors, RSS %ld KiB, "
                "%zu children (%ld zombies)\n",
                peak_fds, peak_rss, fds, rss, states.size(), zombies);

    long total_faults = 0, bad_faults = 0;
    for (const auto& [name, count] : s.fault_ok) total_faults += count;
    for (const auto& [name, count] : s.fault_bad) bad_faults += count;
    bool ok = true;
    ok &= check(s.probe_failures == 0 && !s.probe_ms.empty(), "ping answered throughout");
    ok &= check(s.keepalive_failures == 0 && s.connect_failures == 0, "keep-alive connections served");
    ok &= check(bad_faults == 0 && total_faults > 0, "faulty requests refused as expected");
    // Every hanging connection must have been answered, and each answer must be a tool error.
    ok &= check(s.hang_replies == hanging && s.hang_errors == hanging, "hanging calls answered with a failure");
    ok &= check(s.writer_failures == 0, "ledger calls under the lock answered");
    ok &= check(fds == base_fds, "descriptors back to their starting count");
    ok &= check(zombies == 0, "no zombie children");
    // With a baseline of 50 000 KiB and the default 8192 slack, up to 58 192 KiB passes.
    ok &= check(rss <= base_rss + rss_slack, "RSS within " + std::to_string(rss_slack) + " KiB of the baseline");
    // Exits 1 when any check failed.
    return ok ? 0 : 1;
}
