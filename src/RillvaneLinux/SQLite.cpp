/*
 * Wraps SQLite's C handles in owning objects and reports failed opens, prepares, binds and steps
 * as SQLiteError. A statement is prepared against an open database, given its values by `bind`,
 * stepped, and reset before its next use. A transaction begins and commits through the statements
 * `prepared` keeps, but rolls back by a direct call whose result is ignored, so its destructor
 * doesn't throw.
 */
#include "RillvaneLinux/SQLite.h"

#include <sqlite3.h>
#include <system_error>

namespace RillvaneLinux {

bool SQLiteError::unreadable() const {
    // An extended code keeps its primary code in the low byte: 267 & 0xff is 11, SQLITE_CORRUPT.
    const int primary = code_ & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::filesystem::path SQLiteDatabase::underRealFolder(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(file.parent_path(), error);
    // A folder that can't be resolved leaves the path as given; `:memory:` has no parent folder,
    // so it passes through unchanged.
    return error ? file : folder / file.filename();
}

SQLiteDatabase::SQLiteDatabase(const std::filesystem::path& file) : database_(nullptr, sqlite3_close_v2) {
    sqlite3* opened = nullptr;
    const int code = sqlite3_open_v2(underRealFolder(file).c_str(), &opened,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite usually gives a handle even when opening fails: owning it before the check lets the
    // message be read from it and the throw close it.
    database_.reset(opened);
    if (code != SQLITE_OK) {
        const std::string message = opened != nullptr ? sqlite3_errmsg(opened) : sqlite3_errstr(code);
        throw SQLiteError(message, code);
    }
    sqlite3_extended_result_codes(opened, 1);
    // Only a reader outside the process (a copy being made) ever holds it up, and briefly.
    sqlite3_busy_timeout(opened, 5000);
}

void SQLiteDatabase::execute(const char* sql) {
    if (const int code = sqlite3_exec(database_.get(), sql, nullptr, nullptr, nullptr); code != SQLITE_OK) {
        fail(code);
    }
}

SQLiteStatement& SQLiteDatabase::prepared(std::string_view sql) {
    if (const auto found = prepared_.find(sql); found != prepared_.end()) {
        return *found->second;
    }
    auto statement = std::make_unique<SQLiteStatement>(*this, sql);
    return *prepared_.emplace(std::string(sql), std::move(statement)).first->second;
}

std::int64_t SQLiteDatabase::changes() const {
    return sqlite3_changes64(database_.get());
}

void SQLiteDatabase::fail(int code) const {
    throw SQLiteError(sqlite3_errmsg(database_.get()), code);
}

SQLiteStatement::SQLiteStatement(SQLiteDatabase& database, std::string_view sql)
    : database_(&database), statement_(nullptr, sqlite3_finalize) {
    sqlite3_stmt* prepared = nullptr;
    // The length is passed, so the text needs no terminating null. Only its first statement is
    // compiled; `execute` is the one that runs several.
    const int code = sqlite3_prepare_v3(database.handle(), sql.data(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    statement_.reset(prepared);
    if (code != SQLITE_OK) {
        database.fail(code);
    }
}

SQLiteStatement& SQLiteStatement::bind(int index, std::int64_t value) {
    if (const int code = sqlite3_bind_int64(statement_.get(), index, value); code != SQLITE_OK) {
        database_->fail(code);
    }
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, std::string_view text) {
    if (const int code =
            sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        code != SQLITE_OK) {
        database_->fail(code);
    }
    return *this;
}

bool SQLiteStatement::step() {
    const int code = sqlite3_step(statement_.get());
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    // `run` doesn't reach its own reset when this throws, so the statement is reset here rather
    // than left active.
    sqlite3_reset(statement_.get());
    database_->fail(code);
}

void SQLiteStatement::run() {
    step();
    reset();
}

void SQLiteStatement::reset() {
    sqlite3_reset(statement_.get());
    // Resetting alone keeps the bound values; once cleared, a parameter not bound again is NULL
    // instead of the last run's value.
    sqlite3_clear_bindings(statement_.get());
}

std::int64_t SQLiteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_.get(), column);
}

std::string_view SQLiteStatement::text(int column) const {
    // Read before the size, which then counts the bytes of this UTF-8 form. The view holds only
    // until the statement is next stepped, reset or finalized.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
    return bytes == nullptr
               ? std::string_view()
               : std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
}

SQLiteTransaction::SQLiteTransaction(SQLiteDatabase& database) : database_(database) {
    // IMMEDIATE takes the write lock now, so a busy database fails here and not at a later write.
    // If this throws, the destructor doesn't run.
    database_.prepared("BEGIN IMMEDIATE").run();
}

SQLiteTransaction::~SQLiteTransaction() {
    if (open_) {
        // A failed statement may have ended the transaction already; then there is nothing to roll back.
        sqlite3_exec(database_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SQLiteTransaction::commit() {
    database_.prepared("COMMIT").run();
    // Cleared only once COMMIT has succeeded: if it throws, the destructor still rolls back.
    open_ = false;
}

} // namespace RillvaneLinux
