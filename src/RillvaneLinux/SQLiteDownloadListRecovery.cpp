/*
 * Deals with three kinds of damage to the saved list. A broken write-ahead log has the database
 * and log copied as they stand. Rows that don't decode, or that the record check leaves out, are
 * taken from the table in place, with a copy of the database attempted first. Starting afresh
 * salvages rows from the damaged database, renames it away and puts the surviving records in a new
 * one. Salvage and copying both read through `database_`, so they come before the step that closes
 * or changes it. The user hears of the outcome through `tell`.
 */
#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Log.h"
#include "RillvaneEngine/RecordCheck.h"
#include "RillvaneLinux/DamagedRows.h"
#include "RillvaneLinux/ListFiles.h"
#include "RillvaneLinux/RecordCodec.h"
#include "RillvaneLinux/SQLiteDownloadList.h"
#include "RillvaneLinux/WalCheck.h"
#include "System/AtomicFile.h"
#include "System/ErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

// Reading a damaged list: what can still be read is kept, the rest set aside whole, and the user told.
namespace RillvaneLinux {

using ListFiles::logProblem;
using ListFiles::makePrivateInPlace;
using ListFiles::readFile;
using RillvaneCore::DownloadRecord;

std::filesystem::path SQLiteDownloadList::asideName(const std::string& name) const {
    const std::filesystem::path folder = path_->parent_path();
    const std::string aside = RillvaneCore::FileName::unique(
        name + "." + unreadableExtension, RillvaneCore::DuplicateNaming::hyphen, [&](const std::string& candidate) {
            // `lstat` doesn't follow links, so a dangling link also counts as a taken name. The
            // "-wal" name must be free too: SQLite pairs a log with a database by name, and a
            // stray one would be read as part of the set-aside file.
            struct stat info {};
            return ::lstat((folder / candidate).c_str(), &info) == 0 ||
                   ::lstat((folder / (candidate + "-wal")).c_str(), &info) == 0;
        });
    return folder / aside;
}

std::string SQLiteDownloadList::setAsideNotice(std::size_t carried, const std::string& asideName) {
    if (carried == 0) {
        return "Rillvane couldn't read its list of downloads, so it started a new one and kept the old one as " +
               asideName + ".";
    }
    return "Rillvane's list of downloads was damaged, so it started a new one with the " + std::to_string(carried) +
           (carried == 1 ? " download" : " downloads") + " it could read and kept the old one as " + asideName + ".";
}

std::string SQLiteDownloadList::rowsSetAsideNotice(std::size_t count, const std::string& asideName) {
    return std::to_string(count) +
           (count == 1 ? " download couldn't be read and was" : " downloads couldn't be read and were") +
           " set aside in " + asideName + ".";
}

std::string SQLiteDownloadList::logDamagedNotice(const std::string& asideName) {
    return "Rillvane's list of downloads was damaged, so its latest changes couldn't be read; the list as it was is "
           "kept as " +
           asideName + ".";
}

void SQLiteDownloadList::keepDamagedLogAside() {
    const std::filesystem::path log = path_->string() + "-wal";
    std::string bytes;
    if (readFile(log, bytes) != 0) {
        return;
    }
    // A last frame torn by a kill, with no commit in it, adds nothing to `dropped`; a broken frame
    // that ends a commit does, as do later frames of the same round.
    const WalCheck::Reading reading = WalCheck::read(bytes);
    if (!WalCheck::losesFrames(reading)) {
        return;
    }
    // The database and its log copied as they are, under one name, so that the two still open together and every
    // frame the log held is kept; SQLite's reading of the log then goes on as it would.
    const std::filesystem::path aside = asideName(path_->filename().string());
    std::string database;
    const int code = readFile(*path_, database);
    try {
        if (code == 0) {
            System::writeAtomically(aside, database);
        }
        // A throw from either write ends here with a log entry, and the user isn't told of a copy.
        System::writeAtomically(aside.string() + "-wal", bytes);
    } catch (const std::exception& error) {
        logProblem("couldn't keep the damaged log of the saved downloads", error.what());
        return;
    }
    RillvaneEngine::Log::files().error([&] {
        return "the saved downloads' log was damaged: " + std::to_string(reading.dropped) +
               " frames past the damage can't be read, the list as it was kept as " + aside.filename().string();
    });
    tell(logDamagedNotice(aside.filename().string()));
}

std::filesystem::path SQLiteDownloadList::setAside() {
    // The connection must close before the files move: an open one would keep its descriptors and
    // go on using the files under their new names.
    database_.reset();
    const std::filesystem::path aside = asideName(path_->filename().string());
    // The log beside it belongs to it: moved with it, under its new name, so that the two still open together.
    for (const char* suffix : {"-wal", ""}) {
        const std::filesystem::path from = path_->string() + suffix;
        // A missing file is no failure: SQLite normally deletes the log when the last connection
        // closes, so often there is just the database to move.
        if (::rename(from.c_str(), (aside.string() + suffix).c_str()) != 0 && errno != ENOENT) {
            logProblem("couldn't set the saved downloads aside", System::errorText(errno));
        }
    }
    ::unlink((path_->string() + "-shm").c_str());
    makePrivateInPlace(aside);
    return aside;
}

std::vector<std::shared_ptr<DownloadRecord>> SQLiteDownloadList::readRows() {
    // `read`, `texts` and the decoded rows run in step: one index means the same row in each.
    std::vector<StoredRow> read;
    std::vector<std::string> texts;
    {
        // One query, in list order.
        SQLiteStatement select(*database_, "SELECT id, position, record FROM downloads ORDER BY position, id");
        while (select.step()) {
            read.push_back(StoredRow{select.integer(0), select.integer(1)});
            texts.emplace_back(select.text(2));
        }
    }
    RecordCodec::DecodedRows decoded = RecordCodec::decodeRows(texts);
    // Lets go of the encoded strings once decoded, so that a long list isn't held in both forms.
    texts = {};
    std::vector<std::shared_ptr<DownloadRecord>> records;
    std::vector<StoredRow> rows;
    std::vector<std::int64_t> unreadable;
    records.reserve(read.size());
    rows.reserve(read.size());
    for (std::size_t index = 0; index < read.size(); ++index) {
        if (decoded.records[index]) {
            // Pushed as a pair, so `records[i]` came from `rows[i]`; `rewriteRows` relies on this.
            // An unreadable row enters neither and is known by its key alone.
            records.push_back(std::move(decoded.records[index]));
            rows.push_back(read[index]);
        } else {
            logProblem("couldn't read the saved downloads",
                       "download " + std::to_string(read[index].key) + ": " + decoded.failures[index]);
            unreadable.push_back(read[index].key);
        }
    }
    read = {};
    decoded = {};
    // The pointers are copied, not the records: `records` keeps its pairing with `rows` while the
    // check may shorten `kept`, and an id changed through one list shows in the other.
    std::vector<std::shared_ptr<DownloadRecord>> kept = records;
    const bool leftOut = RillvaneEngine::RecordCheck::admit(kept);
    // The usual way out: each row decoded, none was left out and each id matches its key, so
    // nothing is written.
    if (unreadable.empty() && !leftOut &&
        std::ranges::all_of(std::views::iota(std::size_t{0}, records.size()),
                            [&](std::size_t index) { return records[index]->id == rows[index].key; })) {
        return kept;
    }
    // Rows that merely move to another key lose nothing, so they are rewritten without a copy or a
    // notice.
    if (!unreadable.empty() || leftOut) {
        // With 10 rows, 2 unreadable and 7 of the 8 decoded ones admitted, this gives 2 + (8 - 7)
        // = 3.
        const std::size_t setAside = unreadable.size() + (records.size() - kept.size());
        if (const auto aside = keepCopyAside()) {
            tell(rowsSetAsideNotice(setAside, aside->filename().string()));
        }
    }
    rewriteRows(records, rows, kept, unreadable);
    return kept;
}

std::vector<std::shared_ptr<DownloadRecord>> SQLiteDownloadList::startAfresh(const std::string& problem) {
    logProblem("couldn't read the saved downloads", problem);
    // Must come before `setAside`, which closes `database_`.
    std::vector<DamagedRow> rows = readDamagedRows(*database_);
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (DamagedRow& row : rows) {
        // Just the text is moved out; `row.key` stays for the log message below.
        texts.push_back(std::move(row.record));
    }
    RecordCodec::DecodedRows decoded = RecordCodec::decodeRows(texts);
    std::vector<std::shared_ptr<DownloadRecord>> records;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (decoded.records[index]) {
            records.push_back(std::move(decoded.records[index]));
        } else {
            logProblem("couldn't read the saved downloads",
                       "download " + std::to_string(rows[index].key) + ": " + decoded.failures[index]);
        }
    }
    // Done before the new table is made, so the table, the count in the notice and the returned
    // list all hold the same records.
    RillvaneEngine::RecordCheck::admit(records);
    // The damaged file, whole, is the copy: every row it held is still in it.
    const std::filesystem::path aside = setAside();
    if (!open()) {
        return {};
    }
    createTable(records);
    RillvaneEngine::Log::files().error([&] {
        return "the saved downloads were damaged: " + std::to_string(records.size()) + " of them carried into a new " +
               path_->filename().string() + ", the damaged one kept as " + aside.filename().string();
    });
    tell(setAsideNotice(records.size(), aside.filename().string()));
    return records;
}

// A copy of the database as it is, so that nothing a row held is lost; its name, absent when it couldn't be made.
std::optional<std::filesystem::path> SQLiteDownloadList::keepCopyAside() {
    const std::filesystem::path aside = asideName(path_->filename().string());
    try {
        // SQLite refuses VACUUM inside a transaction, so this runs before `rewriteRows` begins
        // one. It also refuses a target that already has content, hence the unused name. Reading
        // through the connection takes in changes still in the log, so the copy needs no "-wal"
        // file.
        SQLiteStatement copy(*database_, "VACUUM INTO ?1");
        copy.bind(1, SQLiteDatabase::underRealFolder(aside).string()).run();
        makePrivateInPlace(aside);
        return aside;
    } catch (const SQLiteError& error) {
        logProblem("couldn't keep the records set aside", error.what());
        return std::nullopt;
    }
}

// The rows left out go; a row whose record now has another id moves to that key, all deleted before any is
// written again, since one may take the key another leaves.
void SQLiteDownloadList::rewriteRows(const std::vector<std::shared_ptr<DownloadRecord>>& records,
                                     const std::vector<StoredRow>& rows,
                                     const std::vector<std::shared_ptr<DownloadRecord>>& kept,
                                     const std::vector<std::int64_t>& unreadable) {
    // Compared by address, which works because `kept` and `records` point to the same objects; an
    // id would be a poor test here, since it may differ from the row's key.
    const std::unordered_set<const DownloadRecord*> keeping = [&] {
        std::unordered_set<const DownloadRecord*> set;
        for (const auto& record : kept) {
            set.insert(record.get());
        }
        return set;
    }();
    SQLiteTransaction transaction(*database_);
    SQLiteStatement remove(*database_, "DELETE FROM downloads WHERE id = ?1");
    for (const std::int64_t key : unreadable) {
        remove.bind(1, key).run();
    }
    std::vector<std::size_t> moved;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const bool stays = keeping.contains(records[index].get());
        // If row 5 now holds id 6 and row 6 holds id 7, both rows are deleted in this loop and 6
        // and 7 are inserted afterwards. Inserting 6 at once would clash with the row still there.
        if (!stays || records[index]->id != rows[index].key) {
            remove.bind(1, rows[index].key).run();
            if (stays) {
                moved.push_back(index);
            }
        }
    }
    SQLiteStatement insert(*database_, "INSERT INTO downloads (id, position, record) VALUES (?1, ?2, ?3)");
    for (const std::size_t index : moved) {
        // The old position goes with the record, so a new key doesn't change its place in the
        // list, save among rows of equal position, which sort by id.
        insert.bind(1, records[index]->id)
            .bind(2, rows[index].position)
            .bind(3, RecordCodec::encodeRow(*records[index]))
            .run();
    }
    // Deletes and inserts take effect together, so a moved row is not left deleted without its
    // replacement.
    transaction.commit();
}

} // namespace RillvaneLinux
