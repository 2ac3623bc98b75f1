#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace RillvaneLinux {

// A failed SQLite call: SQLite's own words and its primary result code.
class SQLiteError : public std::runtime_error {
public:
    SQLiteError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    // The file is not a database, or a damaged one: nothing in it can be trusted to read.
    bool unreadable() const;

private:
    int code_;
};

class SQLiteDatabase;

// One prepared statement, reset for its next use by `reset()`; used on the thread that uses its database.
class SQLiteStatement {
public:
    SQLiteStatement(SQLiteDatabase& database, std::string_view sql);

    SQLiteStatement& bind(int index, std::int64_t value);
    // The text is copied by SQLite, so it need not outlive the call.
    SQLiteStatement& bind(int index, std::string_view text);
    // True while a row is there to read; throws SQLiteError.
    bool step();
    // Steps once, expecting no row.
    void run();
    void reset();

    std::int64_t integer(int column) const;
    std::string_view text(int column) const;

private:
    SQLiteDatabase* database_;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement_;
};

// An open database file. Made and used on one thread at a time.
class SQLiteDatabase {
public:
    // Opens the file for reading and writing, making it when it is not there; throws SQLiteError. Links in the folders
    // above it are followed; a link at its own name, or at its -wal or -shm, is refused.
    explicit SQLiteDatabase(const std::filesystem::path& file);
    // Kept in place: its prepared statements point back at it.
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // The file under its folder's real path, as SQLite is given it: its "no links" refuses a link anywhere in the
    // path, and a home reached through one (/home a link to /var/home) is ordinary. The file's own name stays.
    static std::filesystem::path underRealFolder(const std::filesystem::path& file);

    // Runs statements that take no values and give no rows; throws SQLiteError.
    void execute(const char* sql);
    // The statement for the text, prepared on its first use and kept with the database, so that statements run on
    // every save are not compiled again each time; throws SQLiteError.
    SQLiteStatement& prepared(std::string_view sql);
    // The rows the last statement changed.
    std::int64_t changes() const;
    sqlite3* handle() const { return database_.get(); }
    // Throws the error of the last call that gave `code`.
    [[noreturn]] void fail(int code) const;

private:
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> database_;
    // After the handle: the statements are finalized before it is closed.
    std::map<std::string, std::unique_ptr<SQLiteStatement>, std::less<>> prepared_;
};

// A transaction that rolls back unless committed.
class SQLiteTransaction {
public:
    explicit SQLiteTransaction(SQLiteDatabase& database);
    SQLiteTransaction(const SQLiteTransaction&) = delete;
    SQLiteTransaction& operator=(const SQLiteTransaction&) = delete;
    ~SQLiteTransaction();

    void commit();

private:
    SQLiteDatabase& database_;
    bool open_ = true;
};

} // namespace RillvaneLinux
