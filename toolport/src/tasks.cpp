/*
 * Turns long tool calls into tasks kept in a TaskStore. admit checks the caps before a long call
 * runs, and open commits a working row at the grace mark. announced registers the call's
 * TaskControl in running_ and reports the new row. finish or cancel then commits the row's end
 * through end, which reports only a change the store confirms. Store work runs on the database
 * pool through blocking, and each coroutine resumes on its own executor afterwards. running_ and
 * the upkeep stamp are guarded by mutex_, while a TaskControl is touched only on its executor.
 */
#include "tasks.hpp"

#include "uuid.hpp"
#include "watched_executor.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace toolport {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// task_keep in milliseconds (60 minutes gives 3 600 000), matching the epoch-millisecond row times
// it is added to and compared with.
constexpr std::int64_t keep_ms = duration_cast<milliseconds>(task_keep).count();

// An ISO 8601 time in UTC, to the millisecond.
std::string iso_time(std::int64_t ms) {
    // Truncating division splits the time, so ms 5 123 gives 5 whole seconds, and the remaining
    // 123 is printed as ".123".
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    // gmtime_r writes into this local tm instead of shared static storage, so concurrent calls on
    // pool threads do not overwrite each other.
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // Room for the 24-character form and its terminator, with slack for wider years; snprintf
    // truncates rather than writing past the buffer.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

// The reply to tasks/cancel and tasks/update carries no task body, only the request's _meta and a
// complete result type.
json acknowledged(const json& id, const json& meta) {
    return rpc_result(id, {{"_meta", meta}, {"resultType", "complete"}});
}

// An absent id, an expired task and another label's task all get this same -32602, so a caller
// cannot tell them apart.
json unknown_task(const json& id, const std::string& task_id) {
    return modern_error(id, -32602,
                        "unknown task '" + task_id +
                            "': no such task was created, or its result has expired");
}

// Indexed by TaskStatus's underlying value in both directions (status_name and status_named), so
// this order must match the enum's.
constexpr std::string_view status_names[] = {"working", "completed", "failed", "cancelled"};

// Per thread, so a WatchScope on one thread installs a ChildWatch that current_child_watch sees
// only on that thread.
thread_local ChildWatch* current_watch = nullptr;

// What the work's end makes of the task: its result, or the fault that escaped it.
TaskRow ended_row(TaskRow task, const TaskControl& control, std::int64_t now) {
    // Both stamps take the same instant. A failure's outcome is a JSON-RPC error object with code
    // -32603, which shown later parses back into "error".
    task.updated_ms = now;
    task.finished_ms = now;
    if (!control.fault) {
        task.status = TaskStatus::completed;
        task.outcome = dump(control.result);
        return task;
    }
    const std::string what = fault_text(control.fault);
    task.status = TaskStatus::failed;
    task.message = what;
    task.outcome = dump(json{{"code", -32603}, {"message", what}});
    return task;
}

// Cancellation ends the work's children (their process groups).
void cancel_work(const std::shared_ptr<TaskControl>& control) {
    // Posted because TaskControl is touched only on its executor; the ended check there drops a
    // cancellation that arrives after the work ended. The capture keeps control alive until the
    // post runs.
    asio::post(control->executor, [control] {
        if (!control->ended) control->signal.emit(asio::cancellation_type::terminal);
    });
}

}  // namespace

// Rethrows to reach the message: a std::exception appends ": " and its what(), and anything else
// leaves the bare text.
std::string fault_text(std::exception_ptr fault) {
    std::string what = "the call failed";
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        what += std::string(": ") + e.what();
    } catch (...) {
    }
    return what;
}

// Saves the thread's previous watch and restores it in the destructor, so scopes nest.
WatchScope::WatchScope(ChildWatch* watch) : before_(std::exchange(current_watch, watch)) {}
WatchScope::~WatchScope() { current_watch = before_; }

ChildWatch* current_child_watch() { return current_watch; }

std::string_view status_name(TaskStatus status) { return status_names[static_cast<int>(status)]; }

// A linear search; an unknown name gives nullopt, and "failed", at index 2, gives the TaskStatus
// of value 2.
std::optional<TaskStatus> status_named(std::string_view name) {
    auto found = std::ranges::find(status_names, name);
    if (found == std::end(status_names)) return std::nullopt;
    return static_cast<TaskStatus>(found - std::begin(status_names));
}

json missing_tasks_capability(const json& id, const std::string& method) {
    // The data names the extension the client must declare, under requiredCapabilities.extensions.
    json data = {{"requiredCapabilities", {{"extensions", {{tasks_extension, json::object()}}}}}};
    return modern_error(id, -32021,
                        "missing required client capability: " + method + " needs the " +
                            std::string(tasks_extension) + " extension in the request's client capabilities",
                        std::move(data));
}

Tasks::Tasks(std::vector<LongTool> long_tools) : long_tools_(std::move(long_tools)) {}

// upkeep(true) skips the throttle, so the new store is looked over at once.
void Tasks::use(std::shared_ptr<TaskStore> store, TaskCaps caps, WallClock clock) {
    store_ = std::move(store);
    caps_ = caps;
    clock_ = std::move(clock);
    upkeep(true);
}

// A listed tool with an empty flag always runs as a task; otherwise only when its arguments carry
// that flag as boolean true.
bool Tasks::long_call(std::string_view tool, const json& arguments) const {
    auto row = std::ranges::find(long_tools_, tool, &LongTool::tool);
    return row != long_tools_.end() && (row->flag.empty() || flag(arguments, row->flag));
}

Result<void> Tasks::ready() const {
    if (!store_) return unexpected(std::string("no task store is open"));
    return store_->usable();
}

// Reads the injectable wall clock; every row time is milliseconds since the epoch.
std::int64_t Tasks::now_ms() const { return duration_cast<milliseconds>(clock_().time_since_epoch()).count(); }

// For example, a task created at 1 000 and finished at 61 000 shows ttlMs 60 000 + 3 600 000 = 3
// 660 000. A working task's ttl grows with the current time.
json Tasks::shown(const TaskRow& task) const {
    // Kept for task_keep once finished: its time to live counts from its creation.
    const std::int64_t ttl = task.finished_ms.value_or(now_ms()) - task.created_ms + keep_ms;
    json shown = {{"createdAt", iso_time(task.created_ms)},
                  {"lastUpdatedAt", iso_time(task.updated_ms)},
                  {"pollIntervalMs", task_poll_ms},
                  {"status", status_name(task.status)},
                  {"taskId", task.id},
                  {"ttlMs", ttl}};
    // Outcomes are parsed without exceptions, so unreadable text yields a discarded value rather
    // than a throw; a cancelled row has an empty outcome and gets neither field.
    if (!task.message.empty()) shown["statusMessage"] = task.message;
    if (task.status == TaskStatus::completed) shown["result"] = json::parse(task.outcome, nullptr, false);
    if (task.status == TaskStatus::failed) shown["error"] = json::parse(task.outcome, nullptr, false);
    return shown;
}

std::string Tasks::refusal(const CapHit& hit, std::string_view label) const {
    const std::string held = "already holds " + std::to_string(hit.cap) + " tasks that are still working, ";
    const std::string cap = hit.which == CapHit::Which::token
                                ? "the token '" + std::string(label) + "' " + held +
                                      "its own cap (VELMORA_TASKS_PER_TOKEN)"
                                : "the server " + held + "its cap for all tokens together (VELMORA_TASKS_MAX)";
    return "refused to start the call as a task: " + cap +
           "; wait for one to finish or cancel one, then call again (finished tasks do not count)";
}

void Tasks::changed(const TaskRow& task) const {
    if (listener_) listener_(task);
}

// A store error is returned unreported, and a row the store did not change is not reported again.
Result<bool> Tasks::end(const TaskRow& ended) {
    auto changed_now = store_->end(ended);
    if (changed_now && *changed_now) changed(ended);
    return changed_now;
}

// Each task is copied so its fields can be rewritten. The control is looked up under the lock,
// which is released before any store call. The work is cancelled locally when this process runs
// it, and the task's group is ended through the store either way.
void Tasks::fail_stopped(const std::vector<TaskRow>& tasks) {
    for (TaskRow task : tasks) {
        std::shared_ptr<TaskControl> control;
        {
            std::lock_guard lock(mutex_);
            if (auto it = running_.find(task.id); it != running_.end()) control = it->second;
        }
        task.status = TaskStatus::failed;
        task.message = std::string(stopped_text);
        task.outcome = dump(json{{"code", -32603}, {"message", stopped_text}});
        // emplace returns the stored value, so both stamps hold one instant.
        task.updated_ms = task.finished_ms.emplace(now_ms());
        (void)end(task);
        if (control) cancel_work(control);
        store_->end_group(task.group);
    }
}

// The interval is checked and restamped under the lock, so only one caller per task_upkeep passes,
// and the store work runs outside it. The sweep drops finished rows older than task_keep and caps
// their number at max_finished_tasks.
void Tasks::upkeep(bool now) {
    if (!store_) return;
    {
        std::lock_guard lock(mutex_);
        const auto steady = std::chrono::steady_clock::now();
        if (!now && steady < next_upkeep_) return;
        next_upkeep_ = steady + task_upkeep;
    }
    if (auto stopped = store_->orphans(false)) fail_stopped(*stopped);
    (void)store_->sweep(now_ms() - keep_ms, max_finished_tasks);
}

void Tasks::stop() {
    if (!store_) return;
    if (auto mine = store_->orphans(true)) fail_stopped(*mine);
}

// No store, an unusable store, or a failing cap query all yield false, so the call answers
// directly; only a full cap yields the refusal text.
asio::awaitable<Result<bool>> Tasks::admit(std::string label) {
    if (!store_) co_return false;
    Result<bool> admitted = co_await blocking(Work::database, [&]() -> Result<bool> {
        upkeep(false);
        if (!store_->usable()) return false;
        auto full = store_->full(label, caps_);
        if (!full) return false;  // the store failed: the call answers directly
        if (*full) return unexpected(refusal(**full, label));
        return true;
    });
    co_return admitted;
}

// The group is recorded only when the watch reports a positive group. An insert error or a set
// value from insert both give none, so the call answers directly.
asio::awaitable<std::optional<TaskRow>> Tasks::open(std::string label, std::shared_ptr<TaskControl> control) {
    std::optional<TaskRow> opened = co_await blocking(Work::database, [&]() -> std::optional<TaskRow> {
        TaskRow task;
        task.id = random_uuid();
        task.label = std::move(label);
        task.created_ms = task.updated_ms = now_ms();
        task.owner = store_->self();
        if (const int group = control->watch->group(); group > 0) task.group = store_->group_of(group);
        auto inserted = store_->insert(task, caps_);
        if (!inserted || *inserted) return std::nullopt;
        return task;
    });
    co_return opened;
}

asio::awaitable<void> Tasks::drop(std::string id) {
    co_await blocking(Work::database, [&] { (void)store_->erase(id); });
}

// The control is registered before the change is reported, so a cancel that follows the report
// finds the work in running_.
void Tasks::announced(const std::shared_ptr<TaskControl>& control) {
    {
        std::lock_guard lock(mutex_);
        running_.emplace(control->task->id, control);
    }
    changed(*control->task);
}

void Tasks::forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    running_.erase(id);
}

// The row is built on the work's executor and committed in a detached coroutine. forget runs only
// after end commits, so a cancel in between still finds the control, and its ended flag then
// suppresses the signal.
void Tasks::finish(const std::shared_ptr<TaskControl>& control) {
    if (!control->task) return;  // the call answers directly
    TaskRow ended = ended_row(*control->task, *control, now_ms());
    auto record = [this, ended = std::move(ended)]() -> asio::awaitable<void> {
        co_await blocking(Work::database, [&] { (void)end(ended); });
        forget(ended.id);
    };
    asio::co_spawn(control->executor, std::move(record), asio::detached);
}

// The end is committed first, and the work is stopped only when the store changed the row. Local
// work gets the terminal signal; otherwise the store ends the group. Every path returns null.
json Tasks::cancel(const TaskRow& task) {
    TaskRow ended = task;
    ended.status = TaskStatus::cancelled;
    ended.message = "cancelled at the client's request";
    ended.outcome.clear();
    ended.updated_ms = ended.finished_ms.emplace(now_ms());
    auto changed_now = end(ended);
    if (!changed_now || !*changed_now) return nullptr;
    std::shared_ptr<TaskControl> control;
    {
        std::lock_guard lock(mutex_);
        if (auto it = running_.find(task.id); it != running_.end()) control = it->second;
    }
    if (control) cancel_work(control);
    else store_->end_group(task.group);  // the work of another process on this store
    return nullptr;
}

// For example, a task that finished at 10 000 is answered as unknown from now_ms 3 610 000, as
// soon as finish plus keep_ms is reached.
asio::awaitable<json> Tasks::answer(RequestFields fields, json meta, std::string label) {
    const json id = fields.id.value_or(nullptr);
    const auto task_id = str(fields.params, "taskId");
    if (!task_id) {
        json refused = modern_error(id, -32602, "invalid params: params.taskId (a string) is required");
        co_return refused;
    }
    json reply = co_await blocking(Work::database, [&]() -> json {
        if (!store_) return unknown_task(id, *task_id);
        upkeep(false);
        auto found = store_->find(*task_id);
        if (!found) return modern_error(id, -32603, "the task store cannot be read: " + found.error());
        const auto& task = *found;
        // Another token's task, or an expired one, is answered as one that never was.
        if (!task || task->label != label || (task->finished_ms && *task->finished_ms + keep_ms <= now_ms())) {
            return unknown_task(id, *task_id);
        }
        if (fields.method == "tasks/get") {
            json result = shown(*task);
            result["_meta"] = meta;
            result["resultType"] = "complete";
            return rpc_result(id, std::move(result));
        }
        // A cancel of a finished task is acknowledged like any other, with no change.
        if (fields.method == "tasks/cancel" && task->status == TaskStatus::working) cancel(*task);
        // tasks/update: this server never asks a client for input, so there is
        // never an outstanding request to answer; responses are ignored.
        return acknowledged(id, meta);
    });
    co_return reply;
}

}  // namespace toolport
