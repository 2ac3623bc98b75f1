#include "RillvaneLinux/SQLiteDownloadList.h"

#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Log.h"
#include "RillvaneEngine/RecordCheck.h"
#include "RillvaneLinux/DamagedRows.h"
#include "RillvaneLinux/Posix.h"
#include "RillvaneLinux/RecordCodec.h"
#include "System/AtomicFile.h"
#include "System/ErrorText.h"
#include "System/Json.h"
#include "System/LocalPath.h"
#include "System/Paths.h"
#include "System/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <malloc.h>
#include <memory>
#include <ranges>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <variant>

namespace RillvaneLinux {

using RillvaneCore::DownloadRecord;
using RillvaneEngine::ListChanges;
using RillvaneEngine::PieceFile;
using RillvaneEngine::SavedRecord;

namespace {

// The database's form, kept in its user_version.
constexpr std::int64_t formatVersion = 1;

// 0 or the error number; the whole file in `text`.
int readFile(const std::filesystem::path& path, std::string& text) {
    try {
        std::optional<std::string> bytes = System::readFile(path, std::numeric_limits<std::size_t>::max());
        if (!bytes) {
            return ENOENT;
        }
        text = std::move(*bytes);
        return 0;
    } catch (const std::filesystem::filesystem_error& error) {
        return error.code().value();
    }
}

// The database's file, made private before SQLite opens it (SQLite makes its files with the umask's mode, and its
// log and index files take the database's).
void makePrivate(const std::filesystem::path& file) {
    const System::Descriptor made(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!made) {
        throw std::filesystem::filesystem_error("open", file, std::error_code(errno, std::generic_category()));
    }
    struct stat info {};
    if (::fstat(made.get(), &info) == 0 && (info.st_mode & 0777) != 0600) {
        ::fchmod(made.get(), 0600);
    }
}

// A list kept aside made private where it lies, never through a link: a list that is a link to a file of the
// user's leaves that file's mode as it was.
void makePrivateInPlace(const std::filesystem::path& file) {
    const System::Descriptor opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (opened && ::fstat(opened.get(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600) {
        ::fchmod(opened.get(), 0600);
    }
}

void logProblem(const std::string& what, const std::string& problem) {
    RillvaneEngine::Log::files().error([&] { return what + ": " + problem; });
}

} // namespace

System::Url SQLiteDownloadList::standardLocation() {
    return System::Url::file(System::Paths::data() / "downloads.sqlite");
}

std::filesystem::path SQLiteDownloadList::earlierList(const std::filesystem::path& database) {
    return std::filesystem::path(database).replace_extension(".json");
}

SQLiteDownloadList::SQLiteDownloadList(const System::Url& url, System::MainQueue& main)
    : url_(url), main_(main), path_(System::localPath(url_)), queue_("rillvane.store") {}

SQLiteDownloadList::~SQLiteDownloadList() {
    // The queue's work uses the database: it ends first.
    queue_.drain();
}

std::vector<DownloadRecord> SQLiteDownloadList::load() {
    std::vector<DownloadRecord> records;
    for (const SavedRecord& record : loadShared()) {
        records.push_back(*record);
    }
    return records;
}

std::filesystem::path SQLiteDownloadList::asideName(const std::string& name) const {
    const std::filesystem::path folder = path_->parent_path();
    const std::string aside = RillvaneCore::FileName::unique(
        name + "." + unreadableExtension, RillvaneCore::DuplicateNaming::hyphen, [&](const std::string& candidate) {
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

std::string SQLiteDownloadList::saveFailedNotice(const std::string& problem) {
    return "Rillvane couldn't save its list of downloads (" + problem +
           "). It tries again with the next change; until then a quit loses the changes since the last save.";
}

void SQLiteDownloadList::onTrouble(std::function<void(std::string)> tell) {
    trouble_ = std::move(tell);
}

void SQLiteDownloadList::tell(std::string sentence) const {
    if (trouble_) {
        main_.post([tell = trouble_, sentence = std::move(sentence)] { tell(sentence); });
    }
}

std::filesystem::path SQLiteDownloadList::setAside() {
    database_.reset();
    const std::filesystem::path aside = asideName(path_->filename().string());
    // The log beside it belongs to it: moved with it, under its new name, so that the two still open together.
    for (const char* suffix : {"-wal", ""}) {
        const std::filesystem::path from = path_->string() + suffix;
        if (::rename(from.c_str(), (aside.string() + suffix).c_str()) != 0 && errno != ENOENT) {
            logProblem("couldn't set the saved downloads aside", System::errorText(errno));
        }
    }
    ::unlink((path_->string() + "-shm").c_str());
    makePrivateInPlace(aside);
    return aside;
}

bool SQLiteDownloadList::open() {
    // A database that isn't one, or is damaged past reading, is set aside once and made afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            System::Paths::ensureFolder(path_->parent_path());
            makePrivate(*path_);
            database_.emplace(*path_);
            database_->execute("PRAGMA journal_mode=WAL");
            database_->execute("PRAGMA synchronous=NORMAL");
            SQLiteStatement check(*database_, "SELECT count(*) FROM sqlite_schema");
            check.step();
            return true;
        } catch (const SQLiteError& error) {
            if (!error.unreadable() || attempt > 0) {
                database_.reset();
                logProblem("couldn't read the saved downloads", error.what());
                return false;
            }
            logProblem("couldn't read the saved downloads", error.what());
            tell(setAsideNotice(0, setAside().filename().string()));
        } catch (const std::exception& error) {
            database_.reset();
            logProblem("couldn't read the saved downloads", error.what());
            return false;
        }
    }
    return false;
}

std::vector<std::shared_ptr<DownloadRecord>> SQLiteDownloadList::moveEarlierList() {
    const std::filesystem::path earlier = earlierList(*path_);
    const std::filesystem::path folder = earlier.parent_path();
    RecordCodec::DecodedList decoded;
    std::optional<std::string> problem;
    std::string text;
    // Saves of that version cut short by a kill, and its spare copy of the list before its last save.
    System::removeLeftTemporaries(earlier);
    ::unlink((folder / ("." + earlier.filename().string() + ".spare")).c_str());
    const int code = readFile(earlier, text);
    const bool there = code != ENOENT;
    if (code != 0 && there) {
        // Unreadable is treated like undecodable: moved aside, never read again.
        problem = System::errorText(code);
    } else if (there) {
        try {
            decoded = RecordCodec::decodeList(text);
        } catch (const std::exception& error) {
            problem = error.what();
        }
    }
    if (problem) {
        logProblem("couldn't read the saved downloads", *problem);
        const auto moved =
            Posix::moveToFreeName(earlier, folder, earlier.filename().string() + "." + unreadableExtension,
                                  RillvaneCore::DuplicateNaming::hyphen);
        if (const auto* kept = std::get_if<std::filesystem::path>(&moved)) {
            makePrivateInPlace(*kept);
            tell(setAsideNotice(0, kept->filename().string()));
        }
    }
    for (const std::string& failure : decoded.failures) {
        logProblem("couldn't read the saved downloads", failure);
    }
    std::vector<std::shared_ptr<DownloadRecord>> records = std::move(decoded.records);
    if (RillvaneEngine::RecordCheck::admit(records) || !decoded.failures.empty()) {
        // A copy of the list as it was, so that nothing a record held is lost.
        const std::filesystem::path aside = asideName(earlier.filename().string());
        try {
            System::writeAtomically(aside, text);
        } catch (const std::exception& error) {
            logProblem("couldn't keep the records set aside", error.what());
        }
    }
    createTable(records);
    if (there && !problem) {
        retireEarlierList(earlier, records.size());
    }
    return records;
}

// The table comes with the records, in one transaction synced to the disk, so that a list is either wholly in the
// database or still read from the earlier file at the next start.
void SQLiteDownloadList::createTable(const std::vector<std::shared_ptr<DownloadRecord>>& records) {
    database_->execute("PRAGMA synchronous=FULL");
    {
        SQLiteTransaction transaction(*database_);
        database_->execute("CREATE TABLE downloads (id INTEGER PRIMARY KEY, position INTEGER NOT NULL, record TEXT "
                           "NOT NULL);"
                           "CREATE INDEX downloads_by_position ON downloads (position)");
        SQLiteStatement insert(*database_, "INSERT INTO downloads (id, position, record) VALUES (?1, ?2, ?3)");
        std::int64_t position = 0;
        for (const auto& record : records) {
            insert.bind(1, record->id).bind(2, position++).bind(3, RecordCodec::encodeRow(*record)).run();
        }
        database_->execute(("PRAGMA user_version=" + std::to_string(formatVersion)).c_str());
        transaction.commit();
    }
    database_->execute("PRAGMA synchronous=NORMAL");
}

// The earlier list, now in the database, kept under the moved name.
void SQLiteDownloadList::retireEarlierList(const std::filesystem::path& earlier, std::size_t count) {
    const std::filesystem::path folder = earlier.parent_path();
    const auto moved = Posix::moveToFreeName(earlier, folder, earlier.filename().string() + "." + movedExtension,
                                             RillvaneCore::DuplicateNaming::hyphen);
    if (const auto* kept = std::get_if<std::filesystem::path>(&moved)) {
        makePrivateInPlace(*kept); // as private as the database that holds its records now
    }
    System::syncFolder(folder);
    RillvaneEngine::Log::files()([&] {
        return "the saved downloads moved from " + earlier.filename().string() + " into " + path_->filename().string() +
               ": " + std::to_string(count);
    });
}

std::vector<std::shared_ptr<DownloadRecord>> SQLiteDownloadList::readRows() {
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
    texts = {};
    std::vector<std::shared_ptr<DownloadRecord>> records;
    std::vector<StoredRow> rows;
    std::vector<std::int64_t> unreadable;
    records.reserve(read.size());
    rows.reserve(read.size());
    for (std::size_t index = 0; index < read.size(); ++index) {
        if (decoded.records[index]) {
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
    std::vector<std::shared_ptr<DownloadRecord>> kept = records;
    const bool leftOut = RillvaneEngine::RecordCheck::admit(kept);
    if (unreadable.empty() && !leftOut &&
        std::ranges::all_of(std::views::iota(std::size_t{0}, records.size()),
                            [&](std::size_t index) { return records[index]->id == rows[index].key; })) {
        return kept;
    }
    if (!unreadable.empty() || leftOut) {
        keepCopyAside();
    }
    rewriteRows(records, rows, kept, unreadable);
    return kept;
}

std::vector<std::shared_ptr<DownloadRecord>> SQLiteDownloadList::startAfresh(const std::string& problem) {
    logProblem("couldn't read the saved downloads", problem);
    std::vector<DamagedRow> rows = readDamagedRows(*database_);
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (DamagedRow& row : rows) {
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

// A copy of the database as it is, so that nothing a row held is lost.
void SQLiteDownloadList::keepCopyAside() {
    const std::filesystem::path aside = asideName(path_->filename().string());
    try {
        SQLiteStatement copy(*database_, "VACUUM INTO ?1");
        copy.bind(1, SQLiteDatabase::underRealFolder(aside).string()).run();
        makePrivateInPlace(aside);
    } catch (const SQLiteError& error) {
        logProblem("couldn't keep the records set aside", error.what());
    }
}

// The rows left out go; a row whose record now has another id moves to that key, all deleted before any is
// written again, since one may take the key another leaves.
void SQLiteDownloadList::rewriteRows(const std::vector<std::shared_ptr<DownloadRecord>>& records,
                                     const std::vector<StoredRow>& rows,
                                     const std::vector<std::shared_ptr<DownloadRecord>>& kept,
                                     const std::vector<std::int64_t>& unreadable) {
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
        if (!stays || records[index]->id != rows[index].key) {
            remove.bind(1, rows[index].key).run();
            if (stays) {
                moved.push_back(index);
            }
        }
    }
    SQLiteStatement insert(*database_, "INSERT INTO downloads (id, position, record) VALUES (?1, ?2, ?3)");
    for (const std::size_t index : moved) {
        insert.bind(1, records[index]->id)
            .bind(2, rows[index].position)
            .bind(3, RecordCodec::encodeRow(*records[index]))
            .run();
    }
    transaction.commit();
}

std::vector<SavedRecord> SQLiteDownloadList::loadShared() {
    if (!path_) {
        logProblem("couldn't read the saved downloads", System::errorText(EINVAL));
        return {};
    }
    if (!open()) {
        return {};
    }
    std::vector<std::shared_ptr<DownloadRecord>> records;
    try {
        const bool made = [&] {
            SQLiteStatement table(*database_, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = "
                                              "'downloads'");
            table.step();
            return table.integer(0) > 0;
        }();
        if (!made) {
            records = moveEarlierList();
        } else {
            try {
                records = readRows();
            } catch (const SQLiteError& error) {
                records = startAfresh(error.what());
            }
            // An earlier list still there was moved in before a kill kept it from being renamed.
            const std::filesystem::path earlier = earlierList(*path_);
            struct stat info {};
            if (::lstat(earlier.c_str(), &info) == 0) {
                const auto moved = Posix::moveToFreeName(earlier, earlier.parent_path(),
                                                         earlier.filename().string() + "." + movedExtension,
                                                         RillvaneCore::DuplicateNaming::hyphen);
                if (const auto* kept = std::get_if<std::filesystem::path>(&moved)) {
                    makePrivateInPlace(*kept);
                }
            }
        }
        SQLiteStatement last(*database_, "SELECT coalesce(max(position) + 1, 0) FROM downloads");
        last.step();
        nextPosition_ = last.integer(0);
    } catch (const std::exception& error) {
        logProblem("couldn't read the saved downloads", error.what());
        return {};
    }
    std::vector<SavedRecord> shared(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    records = {};
    // What reading the records left free (each record's values, as they were read) goes back to the system rather than
    // staying in the process beside the list.
    ::malloc_trim(0);
    return shared;
}

void SQLiteDownloadList::save(ListChanges changes, std::vector<std::shared_ptr<PieceFile>> syncing,
                              std::shared_ptr<RillvaneEngine::ListDurability> durability) {
    {
        std::lock_guard guard(pendingLock_);
        if (pending_) {
            // Not begun yet: these changes fold into it, and its files are synced too, since its progress may count
            // on them.
            pending_->changes.merge(std::move(changes));
            for (auto& file : syncing) {
                if (file && std::ranges::find(pending_->syncing, file) == pending_->syncing.end()) {
                    pending_->syncing.push_back(std::move(file));
                }
            }
            if (durability) {
                pending_->durability = std::move(durability);
            }
            return;
        }
        pending_ = Pending{std::move(changes), std::move(syncing), std::move(durability)};
    }
    queue_.async([this] { writePending(); });
}

void SQLiteDownloadList::writePending() {
    std::optional<Pending> next;
    {
        std::lock_guard guard(pendingLock_);
        next = std::exchange(pending_, std::nullopt);
    }
    if (next) {
        write(std::move(*next));
    }
}

void SQLiteDownloadList::flush() {
    queue_.drain();
}

void SQLiteDownloadList::whenSaved(std::function<void()> done) {
    queue_.async([this, done = std::move(done)]() mutable { main_.post(std::move(done)); });
}

void SQLiteDownloadList::write(Pending save) {
    queue_.checkCurrent();
    ListChanges changes = std::move(save.changes);
    if (retry_) {
        ListChanges all = std::move(*retry_);
        retry_.reset();
        all.merge(std::move(changes));
        changes = std::move(all);
    }
    // The engine's rule decides what the rows may count, after the piece files they count on are synced; the rows
    // are committed only then, so that the list never counts bytes the disk may not have.
    if (save.durability) {
        changes = save.durability->settle(std::move(changes), save.syncing);
    }
    if (changes.empty()) {
        return;
    }
    if (const auto problem = commit(changes)) {
        logProblem("couldn't save the downloads", *problem);
        if (!saveFailing_) {
            tell(saveFailedNotice(*problem));
        }
        saveFailing_ = true;
        retry_ = std::move(changes);
        return;
    }
    saveFailing_ = false;
    if (save.durability) {
        save.durability->written(changes);
    }
}

std::optional<std::string> SQLiteDownloadList::commit(const ListChanges& changes) {
    queue_.checkCurrent();
    if (!database_) {
        return std::string("the saved downloads couldn't be opened");
    }
    try {
        SQLiteTransaction transaction(*database_);
        if (!changes.removed.empty()) {
            SQLiteStatement& remove = database_->prepared("DELETE FROM downloads WHERE id = ?1");
            for (const std::int64_t id : changes.removed) {
                remove.bind(1, id).run();
            }
        }
        if (!changes.written.empty()) {
            // A record already there keeps its place; a new one goes after every other.
            SQLiteStatement& upsert =
                database_->prepared("INSERT INTO downloads (id, position, record) VALUES (?1, ?2, ?3) "
                                    "ON CONFLICT (id) DO UPDATE SET record = excluded.record");
            for (const SavedRecord& record : changes.written) {
                upsert.bind(1, record->id).bind(2, nextPosition_++).bind(3, RecordCodec::encodeRow(*record)).run();
            }
        }
        if (changes.order) {
            SQLiteStatement& place = database_->prepared("UPDATE downloads SET position = ?2 WHERE id = ?1");
            std::int64_t position = 0;
            for (const std::int64_t id : *changes.order) {
                place.bind(1, id).bind(2, position++).run();
            }
            nextPosition_ = std::max(nextPosition_, position);
        }
        transaction.commit();
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

} // namespace RillvaneLinux
