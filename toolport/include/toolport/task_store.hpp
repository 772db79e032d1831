// Where the modern era's tasks are kept: a store outside the hub, so that a
// task outlives the process that ran it and a second process on the same
// store can answer for it. The hub knows the store only through this
// interface; the server's own is a SQLite file (src/tasks/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

namespace toolport {

enum class TaskStatus { working, completed, failed, cancelled };
// "working", "completed", "failed" or "cancelled".
std::string_view status_name(TaskStatus status);
// The status of that name; none for any other text.
std::optional<TaskStatus> status_named(std::string_view name);

// A process as the store knows it: its pid and its start time (in the
// system's own units, 0 where the system does not tell it), so that a pid
// used again by another process is not mistaken for it.
struct ProcessMark {
    std::int64_t pid = 0;
    std::int64_t started = 0;
    bool operator==(const ProcessMark&) const = default;
};

// One task as it is stored. Times are milliseconds since the epoch.
struct TaskRow {
    std::string id;
    std::string label;  // the token that created it: label_of(who)
    TaskStatus status = TaskStatus::working;
    std::int64_t created_ms = 0;
    std::int64_t updated_ms = 0;
    std::optional<std::int64_t> finished_ms;
    std::string message;  // the statusMessage; empty: none
    // Completed: the CallToolResult exactly as it was written. Failed: the
    // JSON-RPC error object. Otherwise empty.
    std::string outcome;
    ProcessMark owner;  // the server process that runs the call
    ProcessMark group;  // the process group its child leads (pid 0: none)
};

// The caps on working tasks; finished ones never count.
struct TaskCaps {
    std::size_t per_token = 16;
    std::size_t total = 256;
};

// The cap a new task would pass, or none: a label's own, or all tokens'.
struct CapHit {
    enum class Which { token, total } which;
    std::size_t cap;
};

// Every call blocks (the hub makes them on the database pool). A failure is
// the store's own text, e.g. "database or disk is full".
class TaskStore {
public:
    virtual ~TaskStore() = default;

    // Whether tasks can be kept now; the failure says why not, in plain words.
    virtual Result<void> usable() const = 0;
    // The cap that a new working task of `label` would pass, or none.
    virtual Result<std::optional<CapHit>> full(std::string_view label, const TaskCaps& caps) = 0;
    // Adds the working task unless a cap is full, in one transaction: the
    // cap it hit, or none once the row is committed.
    virtual Result<std::optional<CapHit>> insert(const TaskRow& row, const TaskCaps& caps) = 0;
    // Ends a working task as `ended` says (its status, message, outcome and
    // times): false when the task was no longer working, and nothing changed.
    virtual Result<bool> end(const TaskRow& ended) = 0;
    virtual Result<std::optional<TaskRow>> find(std::string_view id) = 0;
    virtual Result<void> erase(std::string_view id) = 0;
    // The working tasks whose owner no longer runs, or, with `mine`, those of
    // this process.
    virtual Result<std::vector<TaskRow>> orphans(bool mine) = 0;
    // Drops the finished tasks that expired by `now_ms`, then the oldest
    // finished ones beyond `most`.
    virtual Result<void> sweep(std::int64_t expired_before_ms, std::size_t most) = 0;

    // This process, as task rows name their owner.
    virtual ProcessMark self() const = 0;
    // The group led by that pid, marked with its leader's start time.
    virtual ProcessMark group_of(std::int64_t pid) const = 0;
    // Ends the process group (SIGKILL) if it is still the one marked.
    virtual void end_group(const ProcessMark& group) const = 0;
};

}  // namespace toolport
