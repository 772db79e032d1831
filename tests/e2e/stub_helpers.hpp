// Small helpers over the fixture for tool families tested against a stub:
// one call with the stub's view of it, the listed tool names, and a program
// that blocks until the test releases it.
#pragma once

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/fixture.hpp"

namespace e2e {

// Runs the tool with `program` answering `reply`, and returns the result with
// the one call the program saw (none: empty args).
inline std::pair<CallResult, StubCall> call_with_stub(Server& server, const std::string& program,
                                                      const std::string& tool, json arguments, StubReply reply) {
    server.stub(program, std::move(reply));
    const auto before = server.calls(program).size();
    auto result = server.call(tool, std::move(arguments));
    auto calls = server.calls(program);
    EXPECT_LE(calls.size(), before + 1);
    return {result, calls.size() > before ? calls.back() : StubCall{}};
}

inline std::vector<std::string> tool_names(const Server& server) {
    std::vector<std::string> names;
    const json list = server.rpc("tools/list");
    for (const auto& tool : list["result"]["tools"]) names.push_back(tool["name"]);
    return names;
}

// A shell program in `dir` that marks its start, then waits for one line on
// a FIFO before printing `answer`. The order of events is fixed by the test
// (release), not by how long anything takes.
class GatedProgram {
public:
    GatedProgram(const fs::path& dir, const std::string& name, const std::string& answer)
        : path_(dir / name), gate_(dir / (name + ".gate")), started_(dir / (name + ".started")) {
        if (::mkfifo(gate_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        fs::create_directories(started_);
        std::ofstream(path_) << "#!/bin/sh\n"
                             << ": > '" << started_.string() << "/'$$\n"
                             << "read line < '" << gate_.string() << "'\n"
                             << "echo '" << answer << "'\n";
        fs::permissions(path_, fs::perms::owner_all);
    }
    ~GatedProgram() {
        if (writer_ >= 0) ::close(writer_);
    }
    GatedProgram(const GatedProgram&) = delete;
    GatedProgram& operator=(const GatedProgram&) = delete;

    const fs::path& path() const { return path_; }

    // How many runs have started; waits (a generous while at most) for `count`.
    long wait_started(long count) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (started() < count && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return started();
    }

    // Lets `count` runs go on: one line each. The FIFO stays open for writing
    // until the program is destroyed, so a late reader still finds its line.
    void release(int count) {
        if (writer_ < 0) writer_ = ::open(gate_.c_str(), O_RDWR);
        for (int i = 0; i < count; ++i) EXPECT_EQ(::write(writer_, "go\n", 3), 3);
    }

private:
    long started() const { return std::distance(fs::directory_iterator(started_), fs::directory_iterator()); }

    fs::path path_, gate_, started_;
    int writer_ = -1;
};

}  // namespace e2e
