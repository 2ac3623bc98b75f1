#pragma once

#include "RillvaneLinux/SQLite.h"

#include <cstdint>
#include <string>
#include <vector>

namespace RillvaneLinux {

// One row of the downloads table as it could still be read: its key, its place in the list and its record's text.
struct DamagedRow {
    std::int64_t key;
    std::int64_t position;
    std::string record;
};

// The rows of a damaged downloads table that can still be read, in list order. Reading the whole table stops at
// the first damaged page, so the keys are gathered from both ends of the table and from the index of places, each
// walk as far as it gets, and each row is then read alone: a damaged page costs the rows on it, not those after it.
// Never throws for the database's damage.
std::vector<DamagedRow> readDamagedRows(SQLiteDatabase& database);

} // namespace RillvaneLinux
