/*
 * Wraps SQLite's C calls so that every failure comes back as an Error value, built by one helper
 * from the connection's extended code, message and system errno. Database owns a connection handle
 * and closes it on destruction, on move-assignment and before a reopen. Statement owns a prepared
 * statement and remembers the connection it was prepared on, so a failed Step can record its error
 * in failure_, which Run hands back and Reset clears. Transaction points at its Database only
 * while a BEGIN IMMEDIATE is open, and its destructor rolls back whatever was not committed, so
 * the Database must outlive it.
 */
#include "archive/sql.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <utility>

namespace kestrin::sql {

namespace {

// With a handle, the message and extended code come from the connection, which holds the latest
// failure; with a null handle only the code passed in can be described. An extended code of 0
// falls back to `code`, and a null message becomes an empty string.
Error ErrorOf(sqlite3* handle, int code) {
    const char* message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    const int extended = handle != nullptr ? sqlite3_extended_errcode(handle) : code;
    return Error{extended != 0 ? extended : code, message != nullptr ? message : "",
                 handle != nullptr ? sqlite3_system_errno(handle) : 0};
}

}  // namespace

Database::~Database() {
    Close();
}

// Taking the handle leaves `other` with none, so its destructor closes nothing.
Database::Database(Database&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    // Self-move is skipped, because Close would otherwise discard the very handle about to be
    // taken.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

std::optional<Error> Database::Open(const std::string& path, int flags, const std::string& vfs) {
    Close();
    // SQLITE_OPEN_EXRESCODE makes SQLite report extended codes such as SQLITE_IOERR_WRITE instead
    // of primary ones.
    const int code = sqlite3_open_v2(path.c_str(), &handle_, flags | SQLITE_OPEN_EXRESCODE,
                                     vfs.empty() ? nullptr : vfs.c_str());
    if (code == SQLITE_OK) return std::nullopt;
    // sqlite3_open_v2 may hand back a handle even when it fails; the error is read from it before
    // Close releases it, so a failed Open leaves the Database closed.
    Error error = ErrorOf(handle_, code);
    Close();
    return error;
}

void Database::Close() {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    handle_ = nullptr;
}

std::optional<Error> Database::Harden() {
    struct Setting {
        int option;
        int value;
    };
    constexpr Setting kSettings[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
    };
    // Settings are applied in order and the first failure returns at once, leaving the later
    // settings and the cell-size check unapplied.
    for (const Setting& setting : kSettings) {
        const int code = sqlite3_db_config(handle_, setting.option, setting.value, nullptr);
        if (code != SQLITE_OK) return ErrorOf(handle_, code);
    }
    return Execute("PRAGMA cell_size_check = ON");
}

std::optional<Error> Database::Execute(std::string_view sql) {
    // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise, hence the
    // copy.
    const std::string text(sql);
    const int code = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return std::nullopt;
    return ErrorOf(handle_, code);
}

// Describes whatever the connection's latest call left; after a success that is SQLITE_OK.
Error Database::LastError() const {
    return ErrorOf(handle_, sqlite3_errcode(handle_));
}

std::int64_t Database::LastInsertRowid() const {
    return sqlite3_last_insert_rowid(handle_);
}

int Database::Changes() const {
    return sqlite3_changes(handle_);
}

bool Database::IsReadOnly() const {
    // sqlite3_db_readonly gives -1 when "main" names no database; that case counts as not
    // read-only here.
    return sqlite3_db_readonly(handle_, "main") == 1;
}

Statement::~Statement() {
    sqlite3_finalize(handle_);
}

Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      database_(std::exchange(other.database_, nullptr)),
      failure_(std::move(other.failure_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        database_ = std::exchange(other.database_, nullptr);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

std::optional<Error> Statement::Prepare(Database& database, std::string_view sql) {
    // The earlier statement and its recorded failure are dropped first, so a failed Prepare leaves
    // the Statement unprepared, though still tied to `database` for error reports.
    sqlite3_finalize(handle_);
    handle_ = nullptr;
    database_ = database.Handle();
    failure_.reset();
    // Passing the view's length means the SQL needs no terminating NUL; only its first statement
    // is compiled, and PERSISTENT tells SQLite the statement will be reused many times.
    const int code = sqlite3_prepare_v3(database_, sql.data(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &handle_, nullptr);
    if (code == SQLITE_OK) return std::nullopt;
    return ErrorOf(database_, code);
}

void Statement::BindNull(int index) {
    sqlite3_bind_null(handle_, index);
}

void Statement::BindInt64(int index, std::int64_t number) {
    sqlite3_bind_int64(handle_, index, number);
}

void Statement::BindDouble(int index, double number) {
    sqlite3_bind_double(handle_, index, number);
}

void Statement::BindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the view may end right
    // after the call.
    sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::BindBlob(int index, std::span<const std::uint8_t> bytes) {
    sqlite3_bind_blob64(handle_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

void Statement::BindOptional(int index, const std::optional<std::int64_t>& number) {
    if (number) {
        BindInt64(index, *number);
    } else {
        BindNull(index);
    }
}

int Statement::ParameterCount() const {
    return sqlite3_bind_parameter_count(handle_);
}

bool Statement::Step() {
    // SQLITE_DONE ends the rows without an error; any other code is kept in failure_, and both
    // cases return false, so callers check Failure to tell them apart.
    const int code = sqlite3_step(handle_);
    if (code == SQLITE_ROW) return true;
    if (code != SQLITE_DONE) failure_ = ErrorOf(database_, code);
    return false;
}

std::optional<Error> Statement::Run() {
    while (Step()) {
    }
    // Copied out before Reset, which clears failure_; the statement is ready again whether or not
    // a step failed.
    std::optional<Error> failure = failure_;
    Reset();
    return failure;
}

void Statement::Reset() {
    sqlite3_reset(handle_);
    failure_.reset();
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

std::int64_t Statement::Int64(int column) const {
    return sqlite3_column_int64(handle_, column);
}

double Statement::Double(int column) const {
    // Checked first because sqlite3_column_double turns NULL into 0.0, which could not be told
    // from a stored zero.
    if (IsNull(column)) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(handle_, column);
}

std::optional<std::int64_t> Statement::OptionalInt64(int column) const {
    // For the same reason as in Double: Int64 would read NULL as 0.
    if (IsNull(column)) return std::nullopt;
    return Int64(column);
}

std::string_view Statement::Text(int column) const {
    // The text is fetched before its byte count, so the count is that of the UTF-8 form just
    // produced; a NULL column gives a null pointer and so an empty view.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
    if (text == nullptr) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
}

std::span<const std::uint8_t> Statement::Blob(int column) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle_, column));
    // A NULL column and a zero-length blob both come back as a null pointer, so both give an empty
    // span.
    if (bytes == nullptr) return {};
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
}

Transaction::~Transaction() {
    Rollback();
}

std::optional<Error> Transaction::Begin(Database& database) {
    // A transaction this object still held is rolled back first. database_ is set only after BEGIN
    // succeeds, so a failed Begin leaves nothing to roll back.
    Rollback();
    if (auto error = database.Execute("BEGIN IMMEDIATE")) return error;
    database_ = &database;
    return std::nullopt;
}

std::optional<Error> Transaction::Commit() {
    // Commit without Begin, or a second Commit, does nothing. When COMMIT fails, database_ is
    // kept, so Rollback or the destructor still ends the transaction.
    if (database_ == nullptr) return std::nullopt;
    if (auto error = database_->Execute("COMMIT")) return error;  // still open: rolled back later
    database_ = nullptr;
    return std::nullopt;
}

void Transaction::Rollback() {
    // A failed statement may have ended the transaction already; ROLLBACK then fails harmlessly.
    if (database_ != nullptr && sqlite3_get_autocommit(database_->Handle()) == 0) {
        database_->Execute("ROLLBACK");
    }
    // Cleared in every case, so a second Rollback does nothing.
    database_ = nullptr;
}

}  // namespace kestrin::sql
