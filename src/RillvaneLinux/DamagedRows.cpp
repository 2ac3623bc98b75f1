/*
 * Pools row ids from three walks in one set, then looks each id up through a single prepared
 * statement, so an SQLiteError ends just the walk or lookup it hits and the result may be partial
 * or empty.
 */
#include "RillvaneLinux/DamagedRows.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace RillvaneLinux {

std::vector<DamagedRow> readDamagedRows(SQLiteDatabase& database) {
    std::set<std::int64_t> keys;
    const auto walk = [&](const char* sql) {
        try {
            SQLiteStatement keysIn(database, sql);
            while (keysIn.step()) {
                keys.insert(keysIn.integer(0));
            }
        } catch (const SQLiteError&) {
            // as far as this walk got
        }
    };
    // With ids 1 to 9 and damage at 4 and 5, this walk yields 1 to 3 and the next 9 down to 6; the
    // set drops repeats.
    walk("SELECT id FROM downloads NOT INDEXED ORDER BY id");
    walk("SELECT id FROM downloads NOT INDEXED ORDER BY id DESC");
    walk("SELECT id FROM downloads INDEXED BY downloads_by_position ORDER BY position");

    std::vector<DamagedRow> rows;
    try {
        SQLiteStatement row(database, "SELECT position, record FROM downloads NOT INDEXED WHERE id = ?1");
        for (const std::int64_t key : keys) {
            try {
                row.bind(1, key);
                if (row.step()) {
                    rows.push_back(DamagedRow{key, row.integer(0), std::string(row.text(1))});
                }
            } catch (const SQLiteError&) {
                // this row's page is the damaged one
            }
            // Needed after a failed step too: SQLite refuses to bind a statement still in mid-run.
            row.reset();
        }
    } catch (const SQLiteError&) {
        return rows; // the table can't even be asked for one row
    }
    // Lookups ran in id order; equal positions fall back to the key, keeping the order
    // deterministic.
    std::ranges::sort(rows, [](const DamagedRow& a, const DamagedRow& b) {
        return std::tie(a.position, a.key) < std::tie(b.position, b.key);
    });
    return rows;
}

} // namespace RillvaneLinux
