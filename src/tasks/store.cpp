/*
 * Keeps long-running tool calls as rows of one SQLite table that more than one server process can
 * open. `open` connects with the write-ahead log, a quick integrity check and the schema. It moves
 * a damaged file aside and retries once. If no connection results, it still returns a store, with
 * the reason held in `broken_`. Each database call runs through `with_db` under `mutex_`, and
 * writing calls set or clear `broken_`, which `usable` reports. Rows carry owner and group process
 * marks (pid plus start time), so `orphans` and `end_group` can tell a live process from a reused
 * pid.
 */
#include "tasks/store.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <map>
#include <system_error>

#include "fleet/platform/platform.hpp"

namespace tasks {

using toolport::CapHit;
using toolport::ProcessMark;
using toolport::Result;
using toolport::TaskRow;
using toolport::unexpected;

namespace {

// How long a statement waits for another connection's lock before failing as busy.
constexpr std::chrono::milliseconds busy_wait{5000};

// `IF NOT EXISTS` lets this run on every open against an existing file. `tasks_working` serves the
// working counts by status and label, and `tasks_finished` serves `sweep`.
constexpr const char* schema =
    "CREATE TABLE IF NOT EXISTS tasks ("
    " id TEXT PRIMARY KEY, label TEXT NOT NULL, status TEXT NOT NULL,"
    " created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, finished_ms INTEGER,"
    " message TEXT NOT NULL, outcome TEXT NOT NULL,"
    " owner_pid INTEGER NOT NULL, owner_start INTEGER NOT NULL,"
    " group_pid INTEGER NOT NULL, group_start INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS tasks_working ON tasks (status, label);"
    "CREATE INDEX IF NOT EXISTS tasks_finished ON tasks (finished_ms);";

// Order fixes `read_row`'s indexes 0–11 and the INSERT's placeholders, so the three must change
// together.
constexpr std::string_view columns =
    "id, label, status, created_ms, updated_ms, finished_ms, message, outcome, owner_pid, owner_start, group_pid, "
    "group_start";

// The library's words for a file that is not a database, or a damaged one.
bool corrupt_text(std::string_view failure) {
    // Only these failures move the file aside; others, such as a missing directory, leave it where
    // it is.
    return failure.contains("not a database") || failure.contains("malformed") || failure.contains("corrupt");
}

Result<void> prepared(sqlite::Connection& db) {
    // The write-ahead log lets readers on other connections go on while one connection writes.
    if (auto wal = db.exec("PRAGMA journal_mode=WAL"); !wal) return wal;
    auto check = db.prepare("PRAGMA quick_check");
    if (!check) return unexpected(std::move(check.error()));
    auto row = check->step();
    if (!row) return unexpected(std::move(row.error()));
    // A sound database answers with a single "ok" row, and only the first row is examined. The
    // "malformed" wording makes `corrupt_text` match, so `open` moves such a file aside.
    if (*row && check->column_text(0) != "ok") return unexpected("database disk image is malformed: " + check->column_text(0));
    return db.exec(schema);
}

Result<sqlite::Connection> connect(const fs::path& path) {
    auto db = sqlite::Connection::open(path.string(), sqlite::read_write | sqlite::create | sqlite::no_mutex);
    if (!db) return db;
    db->busy_timeout(busy_wait);
    // Returning the error drops this connection, which closes the file before `open` tries to
    // rename it.
    if (auto ready = prepared(*db); !ready) return unexpected(std::move(ready.error()));
    return db;
}

// The time in the name of a store moved aside: 20261213T224500Z.
std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    // The format always yields 16 characters, which fits in 32 bytes.
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Moves the damaged store aside with its write-ahead log; its shared-memory
// index is rebuilt from them and goes.
Result<fs::path> move_aside(const fs::path& path) {
    // For a store named `tasks.db` this gives `tasks.db.corrupt-` followed by the stamp.
    const fs::path aside = path.string() + ".corrupt-" + stamp();
    std::error_code failed;
    fs::rename(path, aside, failed);
    if (failed) return unexpected("cannot move it aside: " + failed.message());
    // The log and index may not exist, so failures of these two steps are not reported.
    fs::rename(path.string() + "-wal", aside.string() + "-wal", failed);
    fs::remove(path.string() + "-shm", failed);
    return aside;
}

TaskRow read_row(const sqlite::Statement& row) {
    TaskRow task;
    task.id = row.column_text(0);
    task.label = row.column_text(1);
    // Unrecognised status text reads as failed rather than failing the whole read.
    task.status = toolport::status_named(row.column_text(2)).value_or(toolport::TaskStatus::failed);
    task.created_ms = row.column_int64(3);
    task.updated_ms = row.column_int64(4);
    // A NULL `finished_ms` leaves the field unset instead of reading as 0.
    if (!row.column_is_null(5)) task.finished_ms = row.column_int64(5);
    task.message = row.column_text(6);
    task.outcome = row.column_text(7);
    task.owner = {row.column_int64(8), row.column_int64(9)};
    task.group = {row.column_int64(10), row.column_int64(11)};
    return task;
}

// `sql` must yield exactly one row, and when `label` is given it must use `?1`. The row flag is
// not checked before the value is read.
Result<std::int64_t> count(sqlite::Connection& db, std::string_view sql, std::optional<std::string_view> label) {
    auto statement = db.prepare(sql);
    if (!statement) return unexpected(std::move(statement.error()));
    if (label) {
        if (auto bound = statement->bind_text(1, *label); !bound) return unexpected(std::move(bound.error()));
    }
    auto row = statement->step();
    if (!row) return unexpected(std::move(row.error()));
    return statement->column_int64(0);
}

}  // namespace

std::shared_ptr<SqliteTaskStore> SqliteTaskStore::open(const fs::path& path) {
    std::error_code ignored;
    // A failure here is ignored because `connect` will report the same problem.
    fs::create_directories(path.parent_path(), ignored);
    auto db = connect(path);
    // Only one retry is made. If the fresh file also fails, the store is returned broken.
    if (!db && corrupt_text(db.error())) {
        auto aside = move_aside(path);
        if (!aside) {
            // The message joins both failures, e.g. "…malformed…, and cannot move it aside:
            // Permission denied".
            db = unexpected(db.error() + ", and " + aside.error());
        } else {
            std::cerr << "velmora-mcp: the task store " << path.string() << " was damaged (" << db.error()
                      << "); it was moved aside to " << aside->string() << " and a new one started\n"
                      << std::flush;
            db = connect(path);
        }
    }
    std::string broken;
    std::optional<sqlite::Connection> opened;
    if (db) opened.emplace(std::move(*db));
    else broken = "the task store " + path.string() + " cannot be opened: " + db.error();
    if (!broken.empty()) {
        std::cerr << "velmora-mcp: " << broken << "; long calls answer directly, without tasks\n" << std::flush;
    }
    return std::shared_ptr<SqliteTaskStore>(new SqliteTaskStore(path, std::move(opened), std::move(broken)));
}

// `self_` marks this process by pid and start time, and `orphans` compares row owners against it.
SqliteTaskStore::SqliteTaskStore(fs::path path, std::optional<sqlite::Connection> db, std::string broken)
    : path_(std::move(path)),
      self_{::getpid(), fleet::process_start_time(::getpid())},
      db_(std::move(db)),
      broken_(std::move(broken)) {}

template <class T, class F>
Result<T> SqliteTaskStore::with_db(bool writes, F work) {
    // The connection is opened with `no_mutex`, so this lock is what keeps two threads off it at
    // once. It is held for the whole of `work`.
    std::lock_guard lock(mutex_);
    if (!db_) return unexpected(broken_);
    Result<T> done = work(*db_);
    if (!writes) return done;
    // Only writes change `broken_`. The first failure records and logs the reason once, and the
    // next success clears it and logs the recovery.
    if (!done && broken_.empty()) {
        broken_ = "the task store " + path_.string() + " cannot be written: " + done.error();
        std::cerr << "velmora-mcp: " << broken_ << "; long calls answer directly until it can\n" << std::flush;
    } else if (done && !broken_.empty()) {
        broken_.clear();
        std::cerr << "velmora-mcp: the task store " << path_.string() << " can be written again\n" << std::flush;
    }
    return done;
}

Result<void> SqliteTaskStore::usable() const {
    std::lock_guard lock(mutex_);
    if (broken_.empty()) return {};
    return unexpected(broken_);
}

// Takes no lock and uses `db_` directly, so it must run inside `with_db`. The label's own count is
// tested first: with `per_token` 2 and two working rows under that label, the token cap is hit
// even if the total has room.
Result<std::optional<CapHit>> SqliteTaskStore::cap_hit(std::string_view label, const toolport::TaskCaps& caps) {
    auto own = count(*db_, "SELECT count(*) FROM tasks WHERE status = 'working' AND label = ?1", label);
    if (!own) return unexpected(std::move(own.error()));
    if (*own >= static_cast<std::int64_t>(caps.per_token)) return CapHit{CapHit::Which::token, caps.per_token};
    auto all = count(*db_, "SELECT count(*) FROM tasks WHERE status = 'working'", std::nullopt);
    if (!all) return unexpected(std::move(all.error()));
    // `>=` makes each cap the largest allowed count: with `total` 10 and 10 working rows, the next
    // task is refused.
    if (*all >= static_cast<std::int64_t>(caps.total)) return CapHit{CapHit::Which::total, caps.total};
    return std::optional<CapHit>{};
}

Result<std::optional<CapHit>> SqliteTaskStore::full(std::string_view label, const toolport::TaskCaps& caps) {
    // The answer can go stale before an insert, which is why `insert` counts again inside its
    // transaction.
    return with_db<std::optional<CapHit>>(false, [&](sqlite::Connection&) { return cap_hit(label, caps); });
}

Result<std::optional<CapHit>> SqliteTaskStore::insert(const TaskRow& row, const toolport::TaskCaps& caps) {
    return with_db<std::optional<CapHit>>(true, [&](sqlite::Connection& db) -> Result<std::optional<CapHit>> {
        // `IMMEDIATE` takes the write lock before counting, so no other connection can insert
        // between the count and this insert.
        if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return unexpected(std::move(begun.error()));
        // Running the steps in a lambda sends every early return to the single ROLLBACK below.
        auto added = [&]() -> Result<std::optional<CapHit>> {
            auto hit = cap_hit(row.label, caps);
            if (!hit || *hit) return hit;
            // Because `finished_ms` is fixed as NULL, `id` through `updated_ms` take `?1`–`?5`,
            // and `message` onward take `?6`–`?11`.
            auto statement = db.prepare("INSERT INTO tasks (" + std::string(columns) +
                                        ") VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8, ?9, ?10, ?11)");
            if (!statement) return unexpected(std::move(statement.error()));
            // All binds run before `first_failure` sees them, and it reports the first failure in
            // argument order.
            auto bound = sqlite::first_failure(
                statement->bind_text(1, row.id), statement->bind_text(2, row.label),
                statement->bind_text(3, toolport::status_name(row.status)), statement->bind_int64(4, row.created_ms),
                statement->bind_int64(5, row.updated_ms), statement->bind_text(6, row.message),
                statement->bind_text(7, row.outcome), statement->bind_int64(8, row.owner.pid),
                statement->bind_int64(9, row.owner.started), statement->bind_int64(10, row.group.pid),
                statement->bind_int64(11, row.group.started));
            if (!bound) return unexpected(std::move(bound.error()));
            if (auto ran = statement->run(); !ran) return unexpected(std::move(ran.error()));
            if (auto committed = db.exec("COMMIT"); !committed) return unexpected(std::move(committed.error()));
            return std::optional<CapHit>{};
        }();
        // A cap hit is a successful result with nothing inserted, so it rolls back too. The
        // rollback's own result is dropped, so the first failure is the one returned.
        if (!added || *added) (void)db.exec("ROLLBACK");
        return added;
    });
}

Result<bool> SqliteTaskStore::end(const TaskRow& ended) {
    return with_db<bool>(true, [&](sqlite::Connection& db) -> Result<bool> {
        auto statement = db.prepare(
            "UPDATE tasks SET status = ?2, message = ?3, outcome = ?4, updated_ms = ?5, finished_ms = ?6 "
            "WHERE id = ?1 AND status = 'working'");
        if (!statement) return unexpected(std::move(statement.error()));
        auto bound = sqlite::first_failure(
            statement->bind_text(1, ended.id), statement->bind_text(2, toolport::status_name(ended.status)),
            statement->bind_text(3, ended.message), statement->bind_text(4, ended.outcome),
            statement->bind_int64(5, ended.updated_ms), statement->bind_int64(6, ended.finished_ms.value_or(0)));
        if (!bound) return unexpected(std::move(bound.error()));
        if (auto ran = statement->run(); !ran) return unexpected(std::move(ran.error()));
        // False when the id is unknown or its row already left `working`.
        return db.changes() > 0;
    });
}

Result<std::optional<TaskRow>> SqliteTaskStore::find(std::string_view id) {
    return with_db<std::optional<TaskRow>>(false, [&](sqlite::Connection& db) -> Result<std::optional<TaskRow>> {
        auto statement = db.prepare("SELECT " + std::string(columns) + " FROM tasks WHERE id = ?1");
        if (!statement) return unexpected(std::move(statement.error()));
        if (auto bound = statement->bind_text(1, id); !bound) return unexpected(std::move(bound.error()));
        auto row = statement->step();
        if (!row) return unexpected(std::move(row.error()));
        // An unknown id is an empty optional, not a failure.
        if (!*row) return std::optional<TaskRow>{};
        return read_row(*statement);
    });
}

Result<void> SqliteTaskStore::erase(std::string_view id) {
    return with_db<void>(true, [&](sqlite::Connection& db) -> Result<void> {
        auto statement = db.prepare("DELETE FROM tasks WHERE id = ?1");
        if (!statement) return unexpected(std::move(statement.error()));
        if (auto bound = statement->bind_text(1, id); !bound) return bound;
        // Deleting an id that does not exist still succeeds.
        return statement->run();
    });
}

Result<std::vector<TaskRow>> SqliteTaskStore::orphans(bool mine) {
    auto working = with_db<std::vector<TaskRow>>(false, [&](sqlite::Connection& db) -> Result<std::vector<TaskRow>> {
        auto statement = db.prepare("SELECT " + std::string(columns) + " FROM tasks WHERE status = 'working'");
        if (!statement) return unexpected(std::move(statement.error()));
        std::vector<TaskRow> rows;
        auto read = statement->each_row([&](const sqlite::Statement& row) { rows.push_back(read_row(row)); });
        if (!read) return unexpected(std::move(read.error()));
        return rows;
    });
    // Filtering happens after the lock is released, since `runs` probes processes.
    if (!working) return working;
    // Caches each owner's liveness, so many rows from one owner cost a single probe.
    std::map<std::pair<std::int64_t, std::int64_t>, bool> alive;  // each owner looked at once
    // With `mine` set, only rows owned by this process are kept. Otherwise, only rows of other
    // owners that no longer run are kept.
    std::erase_if(*working, [&](const TaskRow& task) {
        if (task.owner == self_) return !mine;
        if (mine) return true;
        const auto key = std::pair(task.owner.pid, task.owner.started);
        auto known = alive.find(key);
        if (known == alive.end()) known = alive.emplace(key, runs(task.owner)).first;
        return known->second;
    });
    return working;
}

Result<void> SqliteTaskStore::sweep(std::int64_t expired_before_ms, std::size_t most) {
    // The two deletes run under one lock but not in one transaction, and working rows (NULL
    // `finished_ms`) are never touched.
    return with_db<void>(true, [&](sqlite::Connection& db) -> Result<void> {
        auto expired = db.prepare("DELETE FROM tasks WHERE finished_ms IS NOT NULL AND finished_ms <= ?1");
        if (!expired) return unexpected(std::move(expired.error()));
        if (auto bound = expired->bind_int64(1, expired_before_ms); !bound) return bound;
        if (auto ran = expired->run(); !ran) return ran;
        auto oldest = db.prepare(
            "DELETE FROM tasks WHERE id IN (SELECT id FROM tasks WHERE finished_ms IS NOT NULL "
            "ORDER BY finished_ms DESC LIMIT -1 OFFSET ?1)");
        if (!oldest) return unexpected(std::move(oldest.error()));
        if (auto bound = oldest->bind_int64(1, static_cast<std::int64_t>(most)); !bound) return bound;
        return oldest->run();
    });
}

bool SqliteTaskStore::runs(const ProcessMark& process) {
    if (process.pid <= 0) return false;
    // `EPERM` means the process exists but belongs to another user, so it still counts as running.
    if (::kill(static_cast<pid_t>(process.pid), 0) != 0 && errno != EPERM) return false;
    const std::int64_t started = fleet::process_start_time(static_cast<pid_t>(process.pid));
    // A start time of 0 on either side is treated as unknown and counts as running. A mark of
    // {1234, 5000} against a current start time of 7000 is a reused pid and gives false.
    return process.started == 0 || started == 0 || started == process.started;
}

ProcessMark SqliteTaskStore::group_of(std::int64_t pid) const {
    return {pid, fleet::process_start_time(static_cast<pid_t>(pid))};
}

// A group whose leader still runs is ended only if the leader is the one
// marked (a new process may have its pid); a group whose leader is gone is
// still the one marked, since no new process takes the id of a live group.
void SqliteTaskStore::end_group(const ProcessMark& group) const {
    // A pid of 0 or 1 would negate to 0 or −1, which `kill` reads as this process's own group or
    // every process it may signal.
    if (group.pid <= 1) return;
    const bool leader_runs = ::kill(static_cast<pid_t>(group.pid), 0) == 0;
    // A live leader whose start time differs from the mark is another process, so it is left
    // alone.
    if (leader_runs && !runs(group)) return;
    ::kill(-static_cast<pid_t>(group.pid), SIGKILL);
}

}  // namespace tasks
