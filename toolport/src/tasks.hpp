// Long tool calls as task handles, the modern era's tasks extension: the
// tasks of this process's calls, kept in a store outside it (a task outlives
// its process, and another process on the same store answers for it), the
// caps on working tasks, and the replies of the task methods.
#pragma once

#include <toolport/children.hpp>
#include <toolport/hub.hpp>
#include <toolport/task_store.hpp>

#include <exception>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

namespace toolport {

inline constexpr std::string_view tasks_extension = "io.modelcontextprotocol/tasks";
// How long a finished task (its result, its error, or its cancellation) is
// kept for polling before it is dropped.
inline constexpr std::chrono::minutes task_keep{60};
// The most finished tasks the store keeps; the oldest go first beyond it.
inline constexpr std::size_t max_finished_tasks = 10000;
// The polling interval suggested to clients.
inline constexpr std::int64_t task_poll_ms = 2000;
// How long a long tool's call may run before it becomes a task: one that
// answers sooner is answered directly, and leaves no task behind.
inline constexpr std::chrono::seconds task_grace{3};
// How often, at most, the store is looked over (tasks of stopped owners,
// expired tasks), whenever a task is asked for.
inline constexpr std::chrono::seconds task_upkeep{30};

// True when the request's client capabilities declare the tasks extension.
bool declares_tasks(const json& params);
// The -32021 refusal of a method that needs the tasks extension undeclared.
json missing_tasks_capability(const json& id, const std::string& method);

// What the fault that escaped a call's work reads as: "the call failed: …".
std::string fault_text(std::exception_ptr fault);

// The work of one call that may become a task, seen from the executor it
// runs on (everything here is touched there only): its cancellation,
// delivered only while the work has not ended; the timer its call waits on
// before it becomes a task, which the work's end cuts short; the process
// group its child leads; and, once it ended, its outcome.
struct TaskControl {
    explicit TaskControl(asio::any_io_executor executor) : executor(executor), grace(executor) {}
    asio::any_io_executor executor;
    asio::cancellation_signal signal;
    asio::steady_timer grace;
    std::shared_ptr<ChildWatch> watch = std::make_shared<ChildWatch>();
    bool ended = false;
    std::exception_ptr fault;
    json result;
    std::optional<TaskRow> task;  // once announced
};

class Tasks {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    explicit Tasks(std::vector<LongTool> long_tools);

    // Keeps the tasks in `store`, looked over at once. Without a store every
    // call answers directly.
    void use(std::shared_ptr<TaskStore> store, TaskCaps caps, WallClock clock = &std::chrono::system_clock::now);
    // Called with every task's row as each state it takes is committed.
    void on_change(std::function<void(const TaskRow&)> listener) { listener_ = std::move(listener); }

    // True when some tool's calls may become tasks.
    bool offered() const { return !long_tools_.empty(); }
    // True when this call of the tool runs as a task.
    bool long_call(std::string_view tool, const json& arguments) const;
    // Whether tasks can be kept; the failure says why not.
    Result<void> ready() const;

    // Before a long call runs: true when it may become a task, false when it
    // answers directly (no store can keep it); the refusal when the token's
    // or the server's cap of working tasks is full.
    asio::awaitable<Result<bool>> admit(std::string label);
    // At the grace mark: commits the call's working task and returns it, or
    // none when the call must answer directly (a cap filled meanwhile, or
    // the store failed).
    asio::awaitable<std::optional<TaskRow>> open(std::string label, std::shared_ptr<TaskControl> control);
    // A task opened for a call that ended, or whose client left, before it
    // was announced: it leaves no trace.
    asio::awaitable<void> drop(std::string id);
    // The call's task was announced: its work's end is recorded from now on.
    void announced(const std::shared_ptr<TaskControl>& control);
    // The work ended (on its executor): records its outcome.
    void finish(const std::shared_ptr<TaskControl>& control);
    // The reply to tasks/get, tasks/update or tasks/cancel from `label`, each
    // result carrying `meta`.
    asio::awaitable<json> answer(RequestFields fields, json meta, std::string label);
    // Turns failed every task of this process still working, ending its
    // child's process group. Blocks.
    void stop();

    // The CreateTaskResult's task, and tasks/get's, as the row stands now.
    json shown(const TaskRow& task) const;

private:
    std::int64_t now_ms() const;
    // The cap's refusal, in words that name it.
    std::string refusal(const CapHit& hit, std::string_view label) const;
    // Commits a working task's end; true when it changed, and the change is
    // reported. The one place a task leaves "working".
    Result<bool> end(const TaskRow& ended);
    void changed(const TaskRow& task) const;
    // Fails the given working tasks as stopped, ending their groups.
    void fail_stopped(const std::vector<TaskRow>& tasks);
    // Looks the store over when task_upkeep has passed since the last time.
    void upkeep(bool now);
    json cancel(const TaskRow& task);
    void forget(const std::string& id);

    std::vector<LongTool> long_tools_;
    std::shared_ptr<TaskStore> store_;
    TaskCaps caps_;
    WallClock clock_ = &std::chrono::system_clock::now;
    std::function<void(const TaskRow&)> listener_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point next_upkeep_{};
    // This process's working tasks, by id, for their cancellation.
    std::unordered_map<std::string, std::shared_ptr<TaskControl>> running_;
};

// The words of a task whose server stopped while its call ran.
inline constexpr std::string_view stopped_text = "the server stopped while the call ran";

}  // namespace toolport
