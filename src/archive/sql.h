#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over SQLite's C API: a connection, prepared statements and transactions,
// with errors as values. Only the archive uses it.
namespace kestrin::sql {

// A failed SQLite call: its extended result code and SQLite's own words.
struct Error {
    int code = 0;  // extended result code, e.g. SQLITE_IOERR_WRITE; code & 0xFF is the primary one
    std::string message;
    int system_errno = 0;  // the system's error number behind it, where there is one

    int Primary() const { return code & 0xFF; }
};

class Database {
  public:
    Database() = default;
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // sqlite3_open_v2 with `flags` (SQLITE_OPEN_*); `vfs` empty for the system's default.
    std::optional<Error> Open(const std::string& path, int flags, const std::string& vfs = {});
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }

    // Guards against a file someone else made: no SQL from the file's schema runs by reading
    // (triggers and views are off, functions in the schema only harmless ones), the schema
    // cannot be written as plain rows, and every page's cells are checked for their size
    // before use, so a damaged page is an error and never a read past its end.
    std::optional<Error> Harden();

    // Runs one or more statements that give no rows.
    std::optional<Error> Execute(std::string_view sql);

    // The connection's last error, e.g. after a failed step.
    Error LastError() const;
    std::int64_t LastInsertRowid() const;
    int Changes() const;
    // Whether the file was opened read-only (SQLite falls back to that for a read-only file).
    bool IsReadOnly() const;
    sqlite3* Handle() const { return handle_; }

  private:
    sqlite3* handle_ = nullptr;
};

// A prepared statement. Bind, then Step until it gives false; Failure tells a failed step from
// the end of the rows. Reset makes it ready to run again with new bindings.
class Statement {
  public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    std::optional<Error> Prepare(Database& database, std::string_view sql);
    bool IsPrepared() const { return handle_ != nullptr; }

    // Parameters count from 1. A NaN binds as NULL, as SQLite stores it.
    void BindNull(int index);
    void BindInt64(int index, std::int64_t number);
    void BindDouble(int index, double number);
    void BindText(int index, std::string_view text);                // copied at once
    void BindBlob(int index, std::span<const std::uint8_t> bytes);  // copied at once
    void BindOptional(int index, const std::optional<std::int64_t>& number);
    int ParameterCount() const;

    // True while there is a row; false at the end and after an error.
    bool Step();
    std::optional<Error> Failure() const { return failure_; }
    // Steps to the end; for statements that give no rows (or whose rows do not matter).
    std::optional<Error> Run();
    // Ready to run again; bindings are kept until bound anew.
    void Reset();

    // Columns count from 0.
    bool IsNull(int column) const;
    std::int64_t Int64(int column) const;
    double Double(int column) const;  // NULL gives NaN
    std::optional<std::int64_t> OptionalInt64(int column) const;
    std::string_view Text(int column) const;               // valid until the next Step or Reset
    std::span<const std::uint8_t> Blob(int column) const;  // the same

  private:
    sqlite3_stmt* handle_ = nullptr;
    sqlite3* database_ = nullptr;
    std::optional<Error> failure_;
};

// A write transaction begun with BEGIN IMMEDIATE, so the write lock is taken (or waited for
// through the busy timeout) at the start rather than failing half-way. Rolled back when it goes
// without Commit.
class Transaction {
  public:
    Transaction() = default;
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    std::optional<Error> Begin(Database& database);
    std::optional<Error> Commit();
    void Rollback();

  private:
    Database* database_ = nullptr;
};

}  // namespace kestrin::sql
