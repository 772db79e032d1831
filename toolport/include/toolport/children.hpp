// Which call a child process belongs to. A call whose owner must find its
// children again later (a task records the process group its call's child
// leads, so that a server started after a crash can end it) runs with a
// watch: while any of the call's code runs, the watch is current on that
// thread, and the one place that starts children tells it of each process
// group it starts.
#pragma once

#include <atomic>

namespace toolport {

class ChildWatch {
public:
    // The latest process group a child of the call leads; 0 before any.
    int group() const { return group_.load(); }
    void started(int group) { group_.store(group); }

private:
    std::atomic<int> group_{0};
};

// The watch of the call whose code runs on this thread now, or null.
ChildWatch* current_child_watch();

}  // namespace toolport
