// A thin layer over SQLite for the coordination server's store: one
// connection, prepared statements with bound parameters, and transactions
// that roll back unless committed. Every failure throws StoreError with
// SQLite's message.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace meshctl::sql {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Db {
public:
    // Opens (creating) the file; ":memory:" is a database of this process
    // alone.
    explicit Db(const std::string& path);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs statements without results (several, separated by semicolons).
    void exec(std::string_view sql);
    // The first column of the first row of a one-value query.
    int64_t integer(std::string_view sql);
    int64_t lastInsertId() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Db& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in "?1".
    Statement& bind(int i, int64_t v);
    Statement& bind(int i, std::string_view v);
    Statement& bind(int i, std::optional<int64_t> v);  // NULL when empty
    Statement& bindBlob(int i, const void* data, size_t len);

    // The next row: true while there is one.
    bool step();
    // Runs a statement without results to its end.
    void run();
    // Ready to run again, with new bindings.
    void reset();

    int64_t integer(int col) const;
    std::optional<int64_t> optInteger(int col) const;  // empty for NULL
    std::string text(int col) const;                    // "" for NULL

private:
    Db& db_;
    sqlite3_stmt* st_ = nullptr;
};

// BEGIN IMMEDIATE: the write lock is taken at once, so two writers never
// meet half-way (the busy timeout waits for the other). Rolled back on
// destruction unless commit() ran.
class Transaction {
public:
    explicit Transaction(Db& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Db& db_;
    bool done_ = false;
};

}  // namespace meshctl::sql
