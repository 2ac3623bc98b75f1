/*
 * Reads the saved list straight from its SQLite database and rebuilds it as one JSON object,
 * parsing the text of each row into a record; the other two functions name that database and
 * delete it. A failed open, prepare or step throws instead of giving a partial list.
 */
#include "support/SavedList.h"

#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace TestSupport {

System::Json::Value readSavedList(const std::filesystem::path& database) {
    if (!std::filesystem::exists(database)) {
        throw std::runtime_error(database.string() + " is not there");
    }
    sqlite3* opened = nullptr;
    const int code = sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually hands back a handle even when the open fails, so it is owned before `code` is
    // checked and gets closed on the throw as well.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> handle(opened, sqlite3_close_v2);
    if (code != SQLITE_OK) {
        throw std::runtime_error("couldn't open " + database.string());
    }
    sqlite3_busy_timeout(opened, 5000);
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(opened, "SELECT record FROM downloads ORDER BY position, id", -1, &prepared, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(prepared);
        throw std::runtime_error(std::string("couldn't read the list: ") + sqlite3_errmsg(opened));
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> select(prepared, sqlite3_finalize);
    System::Json::Value records = System::Json::Value::array();
    int step = 0;
    while ((step = sqlite3_step(prepared)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(prepared, 0));
        records.push_back(System::Json::parse(text == nullptr ? "" : text));
    }
    // The loop also ends on an error, such as a database still locked after the five seconds'
    // wait; only SQLITE_DONE means the rows were all read.
    if (step != SQLITE_DONE) {
        throw std::runtime_error(std::string("couldn't read the list: ") + sqlite3_errmsg(opened));
    }
    System::Json::Value list = System::Json::Value::object();
    list["downloads"] = std::move(records);
    list["version"] = 1;
    return list;
}

std::filesystem::path savedListFile(const std::filesystem::path& dataFolder) {
    return dataFolder / "Rillvane" / "downloads.sqlite";
}

void removeSavedList(const std::filesystem::path& database) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(database.string() + suffix, ignored);
    }
}

} // namespace TestSupport
