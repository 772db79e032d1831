#include "tasks.hpp"

#include "uuid.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <boost/asio/post.hpp>

namespace toolport {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// An ISO 8601 time in UTC, to the millisecond.
std::string iso_time(std::chrono::system_clock::time_point time) {
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

json acknowledged(const json& id, const json& meta) {
    return rpc_result(id, {{"_meta", meta}, {"resultType", "complete"}});
}

constexpr std::string_view status_names[] = {"working", "completed", "failed", "cancelled"};

}  // namespace

json missing_tasks_capability(const json& id, const std::string& method) {
    json data = {{"requiredCapabilities", {{"extensions", {{tasks_extension, json::object()}}}}}};
    return modern_error(id, -32021,
                        "missing required client capability: " + method + " needs the " +
                            std::string(tasks_extension) + " extension in the request's client capabilities",
                        std::move(data));
}

Tasks::Tasks(std::vector<LongTool> long_tools) : long_tools_(std::move(long_tools)) {}

bool Tasks::long_call(std::string_view tool, const json& arguments) const {
    auto row = std::ranges::find(long_tools_, tool, &LongTool::tool);
    return row != long_tools_.end() && (row->flag.empty() || flag(arguments, row->flag));
}

json Tasks::shown(const std::string& id, const Task& task, std::chrono::steady_clock::time_point now) {
    // Kept for task_keep once finished: its time to live counts from its creation.
    const auto lived = task.finished.value_or(now) - task.started;
    const std::int64_t ttl = duration_cast<milliseconds>(lived + task_keep).count();
    json shown = {{"createdAt", iso_time(task.created)},
                  {"lastUpdatedAt", iso_time(task.updated)},
                  {"pollIntervalMs", task_poll_ms},
                  {"status", status_names[static_cast<int>(task.status)]},
                  {"taskId", id},
                  {"ttlMs", ttl}};
    if (!task.message.empty()) shown["statusMessage"] = task.message;
    if (task.status == Status::completed) shown["result"] = task.outcome;
    if (task.status == Status::failed) shown["error"] = task.outcome;
    return shown;
}

void Tasks::sweep(std::chrono::steady_clock::time_point now) {
    std::erase_if(tasks_, [now](const auto& entry) {
        return entry.second.finished && now - *entry.second.finished >= task_keep;
    });
}

Result<Tasks::Opened> Tasks::open(asio::any_io_executor executor) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    sweep(now);
    if (tasks_.size() >= max_tasks) {
        return toolport::unexpected("refused to start the call as a task: the server already holds " +
                               std::to_string(max_tasks) +
                               " tasks, working or finished and kept for polling; collect or cancel one, then call "
                               "again");
    }
    auto control = std::make_shared<TaskControl>(std::move(executor));
    Task task;
    task.created = task.updated = std::chrono::system_clock::now();
    task.started = now;
    task.control = control;
    std::string id = random_uuid();
    tasks_.emplace(id, std::move(task));
    return Opened{std::move(id), std::move(control)};
}

json Tasks::snapshot(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(id);
    return it == tasks_.end() ? json() : shown(id, it->second, std::chrono::steady_clock::now());
}

json Tasks::take(const std::string& id, const json& call_id) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return modern_error(call_id, -32603, "the call's outcome was lost");
    json reply = it->second.status == Status::completed
                     ? rpc_result(call_id, std::move(it->second.outcome))
                     : json{{"error", std::move(it->second.outcome)}, {"id", call_id}, {"jsonrpc", "2.0"}};
    tasks_.erase(it);
    return reply;
}

void Tasks::abandon(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    if (it->second.finished) {
        tasks_.erase(it);
        return;
    }
    it->second.forgotten = true;
    cancel(it->second);
}

void Tasks::finish(const std::string& id, std::exception_ptr fault, json result) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    Task& task = it->second;
    if (task.forgotten) {
        tasks_.erase(it);
        return;
    }
    task.updated = std::chrono::system_clock::now();
    task.finished = std::chrono::steady_clock::now();
    task.control.reset();
    if (task.cancelling) {
        task.status = Status::cancelled;
        task.message = "cancelled at the client's request";
        return;
    }
    if (!fault) {
        task.status = Status::completed;
        task.outcome = std::move(result);
        return;
    }
    std::string what = "the call failed";
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        what += std::string(": ") + e.what();
    } catch (...) {
    }
    task.status = Status::failed;
    task.message = what;
    task.outcome = {{"code", -32603}, {"message", what}};
}

// Cancellation ends the work's children (their process groups); the task
// reads cancelled once the work has ended.
void Tasks::cancel(Task& task) {
    if (task.status != Status::working || task.cancelling) return;
    task.cancelling = true;
    task.message = "cancelling at the client's request";
    task.updated = std::chrono::system_clock::now();
    auto control = task.control;
    asio::post(control->executor, [control] {
        if (!control->ended) control->signal.emit(asio::cancellation_type::terminal);
    });
}

json Tasks::answer(const RequestFields& fields, const json& meta) {
    const json& id = fields.id.value_or(nullptr);
    const auto task_id = str(fields.params, "taskId");
    if (!task_id) return modern_error(id, -32602, "invalid params: params.taskId (a string) is required");
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    sweep(now);
    auto it = tasks_.find(*task_id);
    if (it == tasks_.end()) {
        return modern_error(id, -32602,
                            "unknown task '" + *task_id +
                                "': no such task was created, its result has expired, or the server has restarted "
                                "since");
    }
    if (fields.method == "tasks/get") {
        json result = shown(it->first, it->second, now);
        result["_meta"] = meta;
        result["resultType"] = "complete";
        return rpc_result(id, std::move(result));
    }
    if (fields.method == "tasks/cancel") cancel(it->second);
    // tasks/update: this server never asks a client for input, so there is
    // never an outstanding request to answer; responses are ignored.
    return acknowledged(id, meta);
}

}  // namespace toolport
