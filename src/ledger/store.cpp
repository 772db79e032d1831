/*
 * Opens the ledger through SQLite and answers small queries on it. open and open_at share one
 * setup: the busy timeout, then a schema top-up through runner_column_missing. query_text and
 * this_node read single text values, and seconds_to_rfc3339 turns the ledger's real-number seconds
 * into timestamps.
 */
#include "ledger/store.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "fleet/files/paths.hpp"

namespace ledger {

namespace fs = std::filesystem;

Result<sqlite::Connection> open_at(const std::string& path) {
    auto db = sqlite::Connection::open(path, sqlite::read_write | sqlite::create | sqlite::uri | sqlite::no_mutex);
    if (!db) return db;
    // This is set before the column check, so that check and every later statement wait up to 3 s
    // on another writer's lock instead of failing at once.
    db->busy_timeout(std::chrono::seconds(3));
    // The ALTER needs the write lock: run on every open, it would make each
    // operation wait out another writer's lock for a statement that changes
    // nothing. Reading the columns takes no write lock. A failure is silent.
    if (runner_column_missing(*db)) (void)db->exec(std::string(sql::add_runner_column));
    return db;
}

bool runner_column_missing(sqlite::Connection& db) {
    auto stmt = db.prepare(sql::runner_column_state);
    if (!stmt) return false;
    auto row = stmt->step();
    if (!row || !*row) return false;
    // The first column counts project_goals' columns, which is zero when the table is absent; the
    // second counts the ones named runner. So (7, 0) answers true, while (0, 0) and (8, 1) answer
    // false. A failed prepare or step also answers false.
    return stmt->column_int64(0) > 0 && stmt->column_int64(1) == 0;
}

Result<sqlite::Connection> open() { return open_at(fleet::ledger_path()); }

Result<std::string> query_text(sqlite::Connection& db, std::string_view statement, std::string_view param) {
    auto stmt = db.prepare(statement);
    if (!stmt) return toolport::unexpected(std::move(stmt.error()));
    if (auto bound = stmt->bind_text(1, param); !bound) return toolport::unexpected(std::move(bound.error()));
    auto row = stmt->step();
    if (!row) return toolport::unexpected(std::move(row.error()));
    if (!*row) return toolport::unexpected(std::string(sqlite::no_rows));
    return stmt->text(0);
}

std::string this_node() {
    auto db = open();
    // A failed open falls back to the same default. The connection closes on return.
    return db ? this_node(*db) : "mac-node";
}

std::string this_node(sqlite::Connection& db) {
    auto stmt = db.prepare(sql::node_id);
    if (!stmt) return "mac-node";
    auto row = stmt->step();
    if (!row || !*row) return "mac-node";
    auto node = stmt->text(0);
    if (node && !node->empty()) return *node;
    return "mac-node";
}

std::string seconds_to_rfc3339(double seconds) {
    // Saturating conversions: NaN gives 0, out-of-range values the nearest bound.
    const auto saturate = [](double value) -> std::int64_t {
        if (std::isnan(value)) return 0;
        if (value <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
            return std::numeric_limits<std::int64_t>::min();
        if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
            return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(value);
    };
    const double whole = std::trunc(seconds);
    // The fraction keeps the sign of seconds, so a negative value yields no milliseconds: 12.3456
    // gives 12 s and 345 ms, and -1.5 gives -1 s and 0 ms. Infinities and NaN drop the fraction.
    const double millis = std::isfinite(seconds) ? (seconds - whole) * 1000.0 : 0.0;
    const auto ms = millis > 0 ? static_cast<std::uint32_t>(std::min(millis, 999.0)) : 0u;
    return fleet::format_rfc3339(saturate(whole), ms);
}

}  // namespace ledger
