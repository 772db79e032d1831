// Long tool calls as task handles, the modern era's tasks extension: the table
// of tasks, bounded, and the replies of the task methods. A task lives in
// this process only: a restart forgets every one.
#pragma once

#include <toolport/hub.hpp>

#include <exception>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

namespace toolport {

inline constexpr std::string_view tasks_extension = "io.modelcontextprotocol/tasks";
// The most tasks held at once, working or finished.
inline constexpr std::size_t max_tasks = 64;
// How long a finished task (its result, its error, or its cancellation) is
// kept for polling before it is dropped.
inline constexpr std::chrono::minutes task_keep{60};
// The polling interval suggested to clients.
inline constexpr std::int64_t task_poll_ms = 2000;
// How long a long tool's call may run before it becomes a task: one that
// answers sooner is answered directly, and leaves no task behind.
inline constexpr std::chrono::seconds task_grace{3};

// True when the request's client capabilities declare the tasks extension.
bool declares_tasks(const json& params);
// The -32021 refusal of a method that needs the tasks extension undeclared.
json missing_tasks_capability(const json& id, const std::string& method);

// The work of one task, seen from the executor it runs on (everything here
// is touched there only): its cancellation, delivered only while the work has
// not ended, and the timer its call waits on before it becomes a task, which
// the work's end cuts short.
struct TaskControl {
    explicit TaskControl(asio::any_io_executor executor) : executor(executor), grace(executor) {}
    asio::any_io_executor executor;
    asio::cancellation_signal signal;
    asio::steady_timer grace;
    bool ended = false;
};

class Tasks {
public:
    explicit Tasks(std::vector<LongTool> long_tools);

    // True when some tool's calls may become tasks.
    bool offered() const { return !long_tools_.empty(); }
    // True when this call of the tool runs as a task.
    bool long_call(std::string_view tool, const json& arguments) const;

    struct Opened {
        std::string id;
        std::shared_ptr<TaskControl> control;
    };
    // A new working task whose work runs on `executor`, or why none was
    // opened (the table is full).
    Result<Opened> open(asio::any_io_executor executor);
    // Records how the task's work ended: its result, or the fault that
    // escaped it. A task being cancelled ends cancelled whatever its work did.
    void finish(const std::string& id, std::exception_ptr fault, json result);
    // The task as it stands, for the CreateTaskResult.
    json snapshot(const std::string& id);
    // A finished task's reply to its own call, answered directly: the task
    // leaves the table.
    json take(const std::string& id, const json& call_id);
    // The call's client left before the task was announced: its work is
    // cancelled and the task forgotten.
    void abandon(const std::string& id);
    // The reply to tasks/get, tasks/update or tasks/cancel, each result
    // carrying `meta`.
    json answer(const RequestFields& fields, const json& meta);

private:
    enum class Status { working, completed, failed, cancelled };
    struct Task {
        Status status = Status::working;
        std::chrono::system_clock::time_point created, updated;
        std::chrono::steady_clock::time_point started;
        std::optional<std::chrono::steady_clock::time_point> finished;
        std::string message;
        json outcome;  // the result when completed, the error when failed
        std::shared_ptr<TaskControl> control;  // while working
        bool cancelling = false;
        bool forgotten = false;  // leaves the table as it finishes
    };
    static json shown(const std::string& id, const Task& task, std::chrono::steady_clock::time_point now);
    void sweep(std::chrono::steady_clock::time_point now);  // with the lock held
    static void cancel(Task& task);

    std::vector<LongTool> long_tools_;
    std::mutex mutex_;
    std::unordered_map<std::string, Task> tasks_;
};

}  // namespace toolport
