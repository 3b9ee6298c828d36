/*
 * Wraps the SQLite C interface in objects that release their handles and turn error codes into
 * StoreError. A statement is prepared on an open database, bound, stepped through its rows and
 * read by column, and can be reset for another round. Statements must be gone before their
 * database, since sqlite3_close refuses while one remains.
 */
#include "sqlite.h"

#include <sqlite3.h>

namespace meshctl::sql {

namespace {

// Another connection (an administration command, say) may hold the write
// lock for a moment; wait that long before giving up.
constexpr int kBusyTimeoutMs = 5000;

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    throw StoreError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Db::Db(const std::string& path) {
    // NOMUTEX turns off SQLite's own locking of the connection, so callers must keep two threads
    // from using it at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle, which holds the message and must be closed here:
        // the destructor does not run when a constructor throws.
        std::string e = "open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(e);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
}

Db::~Db() { sqlite3_close(db_); }

void Db::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
    std::string text(sql);
    char* err = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string e = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw StoreError(e);
    }
}

// Gives 0 when there is no row, and also when the value is NULL.
int64_t Db::integer(std::string_view sql) {
    Statement s(*this, sql);
    return s.step() ? s.integer(0) : 0;
}

int64_t Db::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

Statement::Statement(Db& db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db.handle(), sql.data(), int(sql.size()), &st_, nullptr) != SQLITE_OK)
        fail(db.handle(), "prepare");
}

Statement::~Statement() { sqlite3_finalize(st_); }

// Parameters count from 1, columns from 0. After a step, reset() must come before the next bind.
Statement& Statement::bind(int i, int64_t v) {
    if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail(db_.handle(), "bind");
    return *this;
}

Statement& Statement::bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before
    // step().
    if (sqlite3_bind_text64(st_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        fail(db_.handle(), "bind");
    return *this;
}

Statement& Statement::bind(int i, std::optional<int64_t> v) {
    if (!v) {
        if (sqlite3_bind_null(st_, i) != SQLITE_OK) fail(db_.handle(), "bind");
        return *this;
    }
    return bind(i, *v);
}

Statement& Statement::bindBlob(int i, const void* data, size_t len) {
    if (sqlite3_bind_blob64(st_, i, data, len, SQLITE_TRANSIENT) != SQLITE_OK) fail(db_.handle(), "bind");
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_.handle(), "step");
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    // The return value only repeats an error that step() has already thrown.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
}

int64_t Statement::integer(int col) const { return sqlite3_column_int64(st_, col); }

std::optional<int64_t> Statement::optInteger(int col) const {
    if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(st_, col);
}

std::string Statement::text(int col) const {
    // The text is fetched before its length, because the fetch may convert the value and change
    // its size.
    const unsigned char* p = sqlite3_column_text(st_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(st_, col))) : std::string();
}

// IMMEDIATE takes the write lock at the start, so a transaction that reads first cannot fail later
// when it begins to write.
Transaction::Transaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    // Calls SQLite directly, since Db::exec could throw out of a destructor.
    if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only if COMMIT succeeded; otherwise the destructor rolls back.
    done_ = true;
}

}  // namespace meshctl::sql
