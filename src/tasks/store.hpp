// The server's task store: a SQLite file of its own (never the ledger,
// which belongs to the companion), in WAL mode, so that several server
// processes on one fleet home share it. Every call blocks; the hub makes
// them on the database pool.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include <toolport/task_store.hpp>

#include "sqlite/sqlite.hpp"

namespace tasks {

namespace fs = std::filesystem;

class SqliteTaskStore final : public toolport::TaskStore {
public:
    // Opens the store at `path`, creating it and its folder. A file that is
    // no database, or fails the library's check, is moved aside (its name
    // gains ".corrupt-" and the time, e.g. tasks.db.corrupt-20261213T224500Z)
    // and a new store is started; it is never truncated. A store that cannot
    // be opened at all is returned too, unusable, saying why.
    static std::shared_ptr<SqliteTaskStore> open(const fs::path& path);

    toolport::Result<void> usable() const override;
    toolport::Result<std::optional<toolport::CapHit>> full(std::string_view label,
                                                           const toolport::TaskCaps& caps) override;
    toolport::Result<std::optional<toolport::CapHit>> insert(const toolport::TaskRow& row,
                                                             const toolport::TaskCaps& caps) override;
    toolport::Result<bool> end(const toolport::TaskRow& ended) override;
    toolport::Result<std::optional<toolport::TaskRow>> find(std::string_view id) override;
    toolport::Result<void> erase(std::string_view id) override;
    toolport::Result<std::vector<toolport::TaskRow>> orphans(bool mine) override;
    toolport::Result<void> sweep(std::int64_t expired_before_ms, std::size_t most) override;

    toolport::ProcessMark self() const override { return self_; }
    toolport::ProcessMark group_of(std::int64_t pid) const override;
    void end_group(const toolport::ProcessMark& group) const override;

    // True while the process marked so runs: its pid is in use by a process
    // that started at the marked time.
    static bool runs(const toolport::ProcessMark& process);

private:
    SqliteTaskStore(fs::path path, std::optional<sqlite::Connection> db, std::string broken);
    // Runs `work` on the open connection, noting whether the store can be
    // written: a failure is said once on standard error, and by usable().
    template <class T, class F>
    toolport::Result<T> with_db(bool writes, F work);
    toolport::Result<std::optional<toolport::CapHit>> cap_hit(std::string_view label, const toolport::TaskCaps& caps);

    fs::path path_;
    toolport::ProcessMark self_;
    mutable std::mutex mutex_;
    std::optional<sqlite::Connection> db_;
    std::string broken_;  // why tasks cannot be kept now; empty: they can
};

}  // namespace tasks
