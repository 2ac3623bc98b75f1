#include "RillvaneLinux/SQLiteDownloadList.h"

#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/ListFiles.h"
#include "RillvaneLinux/RecordCodec.h"
#include "System/ErrorText.h"
#include "System/Json.h"
#include "System/LocalPath.h"
#include "System/Paths.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <malloc.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace RillvaneLinux {

using ListFiles::logProblem;
using RillvaneCore::DownloadRecord;
using RillvaneEngine::ListChanges;
using RillvaneEngine::PieceFile;
using RillvaneEngine::SavedRecord;

namespace {

// The database's form, kept in its user_version.
constexpr std::int64_t formatVersion = 1;

// The table, made with the first rows of a list.
constexpr const char* tableDefinition =
    "CREATE TABLE downloads (id INTEGER PRIMARY KEY, position INTEGER NOT NULL, record TEXT NOT NULL);"
    "CREATE INDEX downloads_by_position ON downloads (position)";

bool hasTable(SQLiteDatabase& database) {
    SQLiteStatement table(database, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'downloads'");
    table.step();
    return table.integer(0) > 0;
}

std::int64_t nextPositionIn(SQLiteDatabase& database) {
    SQLiteStatement last(database, "SELECT coalesce(max(position) + 1, 0) FROM downloads");
    last.step();
    return last.integer(0);
}

// A row as the table holds it.
struct Row {
    std::int64_t id;
    std::int64_t position;
    std::string record;
};

std::vector<Row> rowsOf(SQLiteDatabase& database) {
    std::vector<Row> rows;
    SQLiteStatement select(database, "SELECT id, position, record FROM downloads ORDER BY position, id");
    while (select.step()) {
        rows.push_back(Row{select.integer(0), select.integer(1), std::string(select.text(2))});
    }
    return rows;
}

// The record's row text under another id.
std::string renumbered(const std::string& text, std::int64_t id) {
    System::Json::Value value = System::Json::parse(text);
    value["id"] = id;
    return System::Json::dump(value);
}

} // namespace

System::Url SQLiteDownloadList::standardLocation() {
    return System::Url::file(System::Paths::data() / "downloads.sqlite");
}

SQLiteDownloadList::SQLiteDownloadList(const System::Url& url, System::MainQueue& main)
    : url_(url), main_(main), path_(System::localPath(url_)), queue_("rillvane.store") {}

SQLiteDownloadList::~SQLiteDownloadList() {
    {
        // A timer due later finds no store to reach.
        std::lock_guard guard(retry_->lock);
        retry_->kick = {};
    }
    // The queue's work uses the database: it ends first.
    queue_.drain();
    // Then the timer and its clock go here, on the main thread; a retry still posted there finds no clock.
    retry_->timer.reset();
    retry_->clock.reset();
}

std::vector<DownloadRecord> SQLiteDownloadList::load() {
    std::vector<DownloadRecord> records;
    for (const SavedRecord& record : loadShared()) {
        records.push_back(*record);
    }
    return records;
}

std::string SQLiteDownloadList::saveFailedNotice(const std::string& problem) {
    return "Rillvane couldn't save its list of downloads (" + problem +
           "). It tries again with the next change; until then a quit loses the changes since the last save.";
}

std::string SQLiteDownloadList::cantOpenNotice(const std::string& problem) {
    return "Rillvane couldn't open its list of downloads (" + problem +
           "). It tries again with each change and every half minute and keeps the list on disk as it is; the "
           "downloads added meanwhile are written into it once it opens, and until then a quit loses them.";
}

std::string SQLiteDownloadList::reopenedNotice(std::size_t carried) {
    return "Rillvane opened its list of downloads again and wrote the " + std::to_string(carried) +
           (carried == 1 ? " download" : " downloads") +
           " added meanwhile into it, under new numbers where theirs were taken; the downloads saved before show after "
           "a restart.";
}

void SQLiteDownloadList::onTrouble(std::function<void(std::string)> tell) {
    trouble_ = std::move(tell);
}

void SQLiteDownloadList::retryWith(std::shared_ptr<RillvaneEngine::Scheduler> clock, double seconds) {
    retry_->clock = std::move(clock);
    retry_->seconds = seconds;
}

void SQLiteDownloadList::tell(std::string sentence) {
    if (loading_) {
        startNotices_.push_back(std::move(sentence));
        return;
    }
    if (trouble_) {
        main_.post([tell = trouble_, sentence = std::move(sentence)] { tell(sentence); });
    }
}

bool SQLiteDownloadList::open() {
    // Tried again with each save while the list is kept in memory: a problem is logged when it is new.
    const auto failed = [&](const std::string& logged, std::string problem) {
        database_.reset();
        if (!standIn_ || problem != openProblem_) {
            logProblem("couldn't read the saved downloads", logged);
        }
        openProblem_ = std::move(problem);
        return false;
    };
    // A database that isn't one, or is damaged past reading, is set aside once and made afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            System::Paths::ensureFolder(path_->parent_path());
            ListFiles::makePrivate(*path_);
            database_ = std::make_unique<SQLiteDatabase>(*path_);
            // A lock held elsewhere is not waited for long then.
            sqlite3_busy_timeout(database_->handle(), standIn_ ? 100 : 5000);
            database_->execute("PRAGMA journal_mode=WAL");
            database_->execute("PRAGMA synchronous=NORMAL");
            SQLiteStatement check(*database_, "SELECT count(*) FROM sqlite_schema");
            check.step();
            sqlite3_busy_timeout(database_->handle(), 5000);
            return true;
        } catch (const SQLiteError& error) {
            if (!error.unreadable() || attempt > 0) {
                return failed(error.what(), error.what());
            }
            database_.reset();
            logProblem("couldn't read the saved downloads", error.what());
            tell(setAsideNotice(0, setAside().filename().string()));
        } catch (const std::filesystem::filesystem_error& error) {
            return failed(error.what(), System::errorText(error.code().value()));
        } catch (const std::exception& error) {
            return failed(error.what(), error.what());
        }
    }
    return false;
}

// The table comes with the records, in one transaction synced to the disk, so that a list is either wholly in the
// database or still read from the earlier file at the next start.
void SQLiteDownloadList::createTable(const std::vector<std::shared_ptr<DownloadRecord>>& records) {
    database_->execute("PRAGMA synchronous=FULL");
    {
        SQLiteTransaction transaction(*database_);
        database_->execute(tableDefinition);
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

std::vector<SavedRecord> SQLiteDownloadList::loadShared() {
    if (!path_) {
        logProblem("couldn't read the saved downloads", System::errorText(EINVAL));
        return {};
    }
    // The sentences of one start are told together, once it has read what it can.
    loading_ = true;
    const struct EndOfLoad {
        SQLiteDownloadList& store;
        ~EndOfLoad() { store.tellStartNotices(); }
    } ending{*this};
    keepDamagedLogAside();
    // The list on disk is left as it is, never replaced by this run's, when it can't be read: this run's downloads
    // are kept in memory until it opens.
    if (!open()) {
        keepInMemory(openProblem_);
        return {};
    }
    std::vector<std::shared_ptr<DownloadRecord>> records;
    try {
        if (!hasTable(*database_)) {
            records = moveEarlierList();
        } else {
            try {
                records = readRows();
            } catch (const SQLiteError& error) {
                if (!error.unreadable()) {
                    throw;
                }
                records = startAfresh(error.what());
            }
            // An earlier list still there was moved in before a kill kept it from being renamed.
            retireLeftoverEarlierList();
        }
        if (database_) {
            nextPosition_ = nextPositionIn(*database_);
        }
    } catch (const std::exception& error) {
        logProblem("couldn't read the saved downloads", error.what());
        openProblem_ = error.what();
        database_.reset();
    }
    if (!database_) {
        keepInMemory(openProblem_);
        return {};
    }
    std::vector<SavedRecord> shared(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    records = {};
    // What reading the records left free (each record's values, as they were read) goes back to the system rather than
    // staying in the process beside the list.
    ::malloc_trim(0);
    return shared;
}

void SQLiteDownloadList::tellStartNotices() {
    loading_ = false;
    if (startNotices_.empty()) {
        return;
    }
    std::string all;
    for (const std::string& sentence : startNotices_) {
        all += (all.empty() ? "" : " ") + sentence;
    }
    startNotices_.clear();
    tell(std::move(all));
}

void SQLiteDownloadList::keepInMemory(const std::string& problem) {
    openProblem_ = problem;
    database_.reset();
    standIn_ = std::make_unique<SQLiteDatabase>(":memory:");
    standIn_->execute(tableDefinition);
    standInIsWhole_ = false;
    nextPosition_ = 0;
    tell(cantOpenNotice(openProblem_));
    askForRetry();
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
        pending_ = Pending{std::move(changes), std::move(syncing), std::move(durability), {}};
    }
    queue_.async([this] { writePending(); });
}

void SQLiteDownloadList::writePending() {
    std::optional<Pending> next;
    {
        std::lock_guard guard(pendingLock_);
        next = std::exchange(pending_, std::nullopt);
    }
    if (!next) {
        return;
    }
    std::vector<std::function<void()>> after = std::move(next->after);
    write(std::move(*next));
    if (!after.empty()) {
        main_.post([after = std::move(after)] {
            for (const auto& done : after) {
                done();
            }
        });
    }
}

void SQLiteDownloadList::flush() {
    queue_.drain();
}

void SQLiteDownloadList::whenSaved(std::function<void()> done) {
    {
        // A save still waiting is the last one asked for: the work goes with it, needing no turn of the queue.
        std::lock_guard guard(pendingLock_);
        if (pending_) {
            pending_->after.push_back(std::move(done));
            return;
        }
    }
    queue_.async([this, done = std::move(done)]() mutable { main_.post(std::move(done)); });
}

void SQLiteDownloadList::write(Pending save) {
    queue_.checkCurrent();
    ListChanges changes = std::move(save.changes);
    if (failed_) {
        ListChanges all = std::move(*failed_);
        failed_.reset();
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
        failed_ = std::move(changes);
        return;
    }
    saveFailing_ = false;
    if (save.durability) {
        save.durability->written(changes);
    }
}

bool SQLiteDownloadList::lostItsFile() const {
    int moved = 0;
    if (sqlite3_file_control(database_->handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) {
        return true;
    }
    struct stat info {};
    return ::stat((path_->string() + "-wal").c_str(), &info) != 0 && errno == ENOENT;
}

void SQLiteDownloadList::standInFor(const std::string& why) {
    RillvaneEngine::Log::files().error([&] {
        return "the saved downloads were " + why + " while Rillvane ran: the whole list is written afresh at " +
               path_->filename().string();
    });
    // The open file still holds every row: it keeps the list until the new one is written.
    standIn_ = std::move(database_);
    database_.reset();
    standInIsWhole_ = true;
}

std::int64_t SQLiteDownloadList::storedId(std::int64_t id) {
    if (!amongOthers_) {
        return id;
    }
    if (const auto found = storedIds_.find(id); found != storedIds_.end()) {
        return found->second;
    }
    // A download new since: its own number unless the list holds a download under it.
    SQLiteDatabase& database = database_ ? *database_ : *standIn_;
    SQLiteStatement& taken = database.prepared("SELECT count(*) FROM downloads WHERE id = ?1");
    taken.bind(1, id);
    taken.step();
    const bool used = taken.integer(0) > 0;
    taken.reset();
    const std::int64_t stored = used ? nextFreeId_++ : id;
    nextFreeId_ = std::max(nextFreeId_, stored + 1);
    storedIds_.emplace(id, stored);
    return stored;
}

void SQLiteDownloadList::carryInto(SQLiteDatabase& database) {
    const std::vector<Row> rows = rowsOf(*standIn_);
    database.execute("PRAGMA synchronous=FULL");
    SQLiteTransaction transaction(database);
    if (!hasTable(database)) {
        // Nothing there: the list is written as it stands.
        database.execute(tableDefinition);
        database.execute(("PRAGMA user_version=" + std::to_string(formatVersion)).c_str());
        SQLiteStatement insert(database, "INSERT INTO downloads (id, position, record) VALUES (?1, ?2, ?3)");
        for (const Row& row : rows) {
            insert.bind(1, row.id).bind(2, row.position).bind(3, row.record).run();
        }
        transaction.commit();
        database.execute("PRAGMA synchronous=NORMAL");
        return;
    }
    // The list there is kept, and this run's downloads go after it, each under a number of its own there.
    std::unordered_set<std::int64_t> there;
    {
        SQLiteStatement ids(database, "SELECT id FROM downloads");
        while (ids.step()) {
            there.insert(ids.integer(0));
        }
    }
    amongOthers_ = true;
    positionBase_ = nextPositionIn(database);
    nextFreeId_ = 1;
    for (const std::int64_t id : there) {
        nextFreeId_ = std::max(nextFreeId_, id + 1);
    }
    for (const Row& row : rows) {
        nextFreeId_ = std::max(nextFreeId_, row.id + 1);
    }
    SQLiteStatement insert(database, "INSERT INTO downloads (id, position, record) VALUES (?1, ?2, ?3)");
    for (const Row& row : rows) {
        const std::int64_t stored = there.contains(row.id) ? nextFreeId_++ : row.id;
        storedIds_[row.id] = stored;
        insert.bind(1, stored)
            .bind(2, positionBase_ + row.position)
            .bind(3, stored == row.id ? row.record : renumbered(row.record, stored))
            .run();
    }
    transaction.commit();
    database.execute("PRAGMA synchronous=NORMAL");
}

bool SQLiteDownloadList::reopen() {
    queue_.checkCurrent();
    if (!open()) {
        return false;
    }
    try {
        if (standInIsWhole_ && hasTable(*database_)) {
            // A list put at the path meanwhile is kept aside, never mixed with the whole one written here.
            const std::filesystem::path aside = setAside();
            RillvaneEngine::Log::files().error(
                [&] { return "a list found at the saved downloads' path was kept as " + aside.filename().string(); });
            if (!open()) {
                return false;
            }
        }
        struct stat info {};
        if (!standInIsWhole_ && !hasTable(*database_) && ::lstat(earlierList(*path_).c_str(), &info) == 0) {
            // An earlier version's list not yet moved in (the start's move failed): moved in now, this run's after.
            moveEarlierList();
        }
        const bool intoOthers = !standInIsWhole_ && hasTable(*database_) && nextPositionIn(*database_) > 0;
        carryInto(*database_);
        nextPosition_ = nextPositionIn(*database_);
        const std::size_t carried = [&] {
            SQLiteStatement count(*standIn_, "SELECT count(*) FROM downloads");
            count.step();
            return static_cast<std::size_t>(count.integer(0));
        }();
        RillvaneEngine::Log::files()([&] {
            return "the saved downloads opened again: " + std::to_string(carried) + " written into " +
                   path_->filename().string();
        });
        if (!standInIsWhole_) {
            tell(intoOthers ? reopenedNotice(carried) : std::string());
        }
    } catch (const std::exception& error) {
        logProblem("couldn't write the saved downloads afresh", error.what());
        openProblem_ = error.what();
        database_.reset();
        return false;
    }
    standIn_.reset();
    standInIsWhole_ = false;
    return true;
}

void SQLiteDownloadList::Retry::arm(const std::shared_ptr<Retry>& self) {
    if (!clock || armed) {
        return;
    }
    armed = true;
    // The timer holds the retry weakly: the retry holds the timer.
    timer = clock->after(seconds, [weak = std::weak_ptr<Retry>(self)] {
        const std::shared_ptr<Retry> retry = weak.lock();
        if (!retry) {
            return;
        }
        std::function<void()> now;
        {
            std::lock_guard guard(retry->lock);
            retry->armed = false;
            now = retry->kick;
        }
        if (now) {
            now();
        }
    });
}

void SQLiteDownloadList::askForRetry() {
    if (!retry_->clock) {
        return;
    }
    {
        std::lock_guard guard(retry_->lock);
        if (!retry_->kick) {
            retry_->kick = [this] {
                queue_.async([this] {
                    if (!database_ && standIn_ && !reopen()) {
                        askForRetry();
                    }
                });
            };
        }
    }
    main_.post([retry = retry_] { retry->arm(retry); });
}

std::optional<std::string> SQLiteDownloadList::commit(const ListChanges& changes) {
    queue_.checkCurrent();
    if (database_ && lostItsFile()) {
        standInFor(::access(path_->c_str(), F_OK) == 0 ? "replaced" : "deleted");
    }
    if (!database_ && standIn_ && !reopen()) {
        askForRetry();
    }
    SQLiteDatabase* database = database_ ? &*database_ : standIn_ ? &*standIn_ : nullptr;
    if (!database) {
        return std::string("the saved downloads couldn't be opened");
    }
    try {
        SQLiteTransaction transaction(*database);
        if (!changes.removed.empty()) {
            SQLiteStatement& remove = database->prepared("DELETE FROM downloads WHERE id = ?1");
            for (const std::int64_t id : changes.removed) {
                remove.bind(1, storedId(id)).run();
            }
        }
        if (!changes.written.empty()) {
            // A record already there keeps its place; a new one goes after every other.
            SQLiteStatement& upsert =
                database->prepared("INSERT INTO downloads (id, position, record) VALUES (?1, ?2, ?3) "
                                   "ON CONFLICT (id) DO UPDATE SET record = excluded.record");
            for (const SavedRecord& record : changes.written) {
                const std::int64_t stored = storedId(record->id);
                std::string text;
                if (stored == record->id) {
                    text = RecordCodec::encodeRow(*record);
                } else {
                    DownloadRecord copy = *record;
                    copy.id = stored;
                    text = RecordCodec::encodeRow(copy);
                }
                upsert.bind(1, stored).bind(2, nextPosition_++).bind(3, text).run();
            }
        }
        if (changes.order) {
            SQLiteStatement& place = database->prepared("UPDATE downloads SET position = ?2 WHERE id = ?1");
            std::int64_t position = positionBase_;
            for (const std::int64_t id : *changes.order) {
                place.bind(1, storedId(id)).bind(2, position++).run();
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
