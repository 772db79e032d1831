/*
 * Implements the thin wrappers over the SQLite C calls. `Connection::open` makes the handle, and
 * `prepare` hands out a `Statement` that owns its compiled statement but keeps the connection's
 * raw handle, unowned, only to read error text. Both types release what they own in the destructor
 * and before move assignment. A moved-from object holds null, which `sqlite3_close_v2` and
 * `sqlite3_finalize` accept as a no-op. Failures carry the library's message as the `Result`
 * error. Strict reads check index range and storage class first, while raw reads rely on the
 * library's own conversions.
 */
#include "sqlite/sqlite.hpp"

#include <utility>

namespace sqlite {

// The switch names every enumerator, so the trailing return is reached only for a value cast from
// outside the enum.
std::string_view type_name(Type type) {
    switch (type) {
        case Type::integer: return "Integer";
        case Type::real: return "Real";
        case Type::text: return "Text";
        case Type::blob: return "Blob";
        case Type::null: return "Null";
    }
    return "Null";
}

// ---------------------------------------------------------------- connection

Result<Connection> Connection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // `sqlite3_open_v2` usually hands back a handle even when it fails, and that handle's
        // message is more specific. `sqlite3_errstr` gives the generic text for `rc` when there is
        // no handle.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // Frees the handle a failed open may still have allocated; closing null does nothing.
        sqlite3_close_v2(db);
        return toolport::unexpected(std::move(message));
    }
    return Connection(db);
}

// The source is left null so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The self-check keeps an object from closing the handle it is about to take back from
        // itself.
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::busy_timeout(std::chrono::milliseconds timeout) {
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

Result<void> Connection::exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK) return {};
    // The message is copied into a `std::string` before `sqlite3_free` releases the
    // library-allocated error buffer.
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    return toolport::unexpected(std::move(message));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The explicit length means `sql` need not be NUL-terminated. Only the first statement is
    // compiled, and any text after it is ignored.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        // On failure the library sets `stmt` to null, so this finalize does nothing.
        sqlite3_finalize(stmt);
        return toolport::unexpected(error_message());
    }
    // Empty or comment-only SQL succeeds with no statement. Reporting it as a failure means every
    // `Statement` made here holds one.
    if (!stmt) return toolport::unexpected(std::string("not an SQL statement"));
    return Statement(db_, stmt);
}

// The store's `end` uses this to tell whether its UPDATE matched a row.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::error_message() const { return sqlite3_errmsg(db_); }

// ----------------------------------------------------------------- statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // Finalizes the currently held statement before taking over the other one.
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::check_bind(int rc) const {
    if (rc == SQLITE_OK) return {};
    // `sqlite3_errmsg` reports the most recent failing call on the connection, so it must be read
    // right after the bind.
    return toolport::unexpected(std::string(sqlite3_errmsg(db_)));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
    // `SQLITE_TRANSIENT` makes the library copy the bytes, so `value` need only live for this
    // call.
    return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
    // An empty optional binds SQL NULL, not an empty string.
    return value ? bind_text(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code, such as `SQLITE_BUSY` after the busy timeout or a constraint failure,
    // becomes the connection's message.
    return toolport::unexpected(std::string(sqlite3_errmsg(db_)));
}

Result<void> Statement::run() {
    // Rows produced along the way are stepped past and discarded.
    for (;;) {
        auto row = step();
        if (!row) return toolport::unexpected(std::move(row.error()));
        if (!*row) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // After `clear_bindings` every parameter is NULL, so each run must bind all of them again.
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

Type Statement::column_type(int column) const {
    // The type is only meaningful while a row is current after `step`; the default branch covers
    // `SQLITE_NULL`.
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER: return Type::integer;
        case SQLITE_FLOAT: return Type::real;
        case SQLITE_TEXT: return Type::text;
        case SQLITE_BLOB: return Type::blob;
        default: return Type::null;
    }
}

bool Statement::column_is_null(int column) const { return column_type(column) == Type::null; }

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

std::string Statement::column_text(int column) const {
    // `sqlite3_column_text` is called before `sqlite3_column_bytes`, so the byte count describes
    // the converted text. The explicit length also keeps any embedded NUL characters.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!bytes) return {};
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::wrong_type(int column) const {
    // An index outside the row gets its own message, e.g. column 5 of a 3-column result gives
    // "Invalid column index: 5".
    if (column < 0 || column >= column_count()) return "Invalid column index: " + std::to_string(column);
    return "Invalid column type " + std::string(type_name(column_type(column))) + " at index: " +
           std::to_string(column) + ", name: " + column_name(column);
}

Result<std::string> Statement::text(int column) const {
    // The range test comes first, so `column_type` is never asked about a column that does not
    // exist.
    if (column < 0 || column >= column_count() || column_type(column) != Type::text)
        return toolport::unexpected(wrong_type(column));
    return column_text(column);
}

Result<std::int64_t> Statement::integer(int column) const {
    if (column < 0 || column >= column_count() || column_type(column) != Type::integer)
        return toolport::unexpected(wrong_type(column));
    return column_int64(column);
}

Result<double> Statement::real(int column) const {
    if (column < 0 || column >= column_count()) return toolport::unexpected(wrong_type(column));
    const Type type = column_type(column);
    // A stored integer widens to double, so 3 reads as 3.0.
    if (type == Type::integer) return static_cast<double>(column_int64(column));
    if (type == Type::real) return column_double(column);
    return toolport::unexpected(wrong_type(column));
}

Result<std::optional<double>> Statement::optional_real(int column) const {
    // NULL short-circuits only for an index in range. An out-of-range index falls through to
    // `real`, which reports it.
    if (column >= 0 && column < column_count() && column_type(column) == Type::null)
        return std::optional<double>{};
    auto value = real(column);
    if (!value) return toolport::unexpected(std::move(value.error()));
    return std::optional<double>{*value};
}

// `sqlite3_config` is accepted only while the library is uninitialized, and opening a connection
// initializes it.
void configure_library() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

}  // namespace sqlite
