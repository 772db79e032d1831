// The ceiling for calls that run a child: a bare posix_spawn of the program
// and a wait for its exit, with a fixed number of children in flight (as many
// as the HTTP load has connections), for a fixed time. Standard output and
// error go to /dev/null. Prints one line:
//   RESULT <children per second> <p50 µs> <p99 µs> <failures>
//
// Usage: spawn_ceiling SECONDS IN_FLIGHT PROGRAM [ARG...]
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Spawner {
    char** argv;
    posix_spawn_file_actions_t actions;

    explicit Spawner(char** argv) : argv(argv) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    ~Spawner() { posix_spawn_file_actions_destroy(&actions); }

    pid_t start() {
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) return -1;
        return pid;
    }
};

double at(std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: spawn_ceiling SECONDS IN_FLIGHT PROGRAM [ARG...]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const int in_flight = std::max(1, std::atoi(argv[2]));
    Spawner spawner(argv + 3);

    std::unordered_map<pid_t, Clock::time_point> running;
    std::vector<double> micros;
    long failures = 0;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto launch = [&] {
        const auto started = Clock::now();
        const pid_t pid = spawner.start();
        if (pid < 0) ++failures;
        else running.emplace(pid, started);
    };
    for (int i = 0; i < in_flight; ++i) launch();
    while (!running.empty()) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) break;
        auto it = running.find(pid);
        if (it == running.end()) continue;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - it->second).count());
        running.erase(it);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        if (Clock::now() < end) launch();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::ranges::sort(micros);
    std::printf("RESULT %.1f %.0f %.0f %ld\n", static_cast<double>(micros.size()) / elapsed, at(micros, 0.5),
                at(micros, 0.99), failures);
    return 0;
}
