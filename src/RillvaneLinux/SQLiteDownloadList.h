#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneLinux/SQLite.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"
#include "System/Url.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace RillvaneLinux {

// The saved list of downloads: an SQLite database of one row per download, keyed by its id, with its place in the
// list and its record in the record's JSON form (sorted keys, whole-second ISO 8601 dates). The database runs in WAL
// mode with synchronous=NORMAL: a commit is in the log before the call returns, so a killed process keeps every
// committed save, and a save writes the pages of the rows it changes, not the list. Saves run in order on the store's
// own queue, each one transaction. A database that cannot be read is moved aside, never over an earlier one; one
// whose rows fail to read partway is moved aside too, after the rows that can still be read are carried into a fresh
// one. The folders above the database may be reached through links; a link at its own name is refused.
//
// The list of an earlier version, "downloads.json" beside the database, is read once (a record that doesn't decode
// costs that record alone), written into the database in one transaction, and kept under the name
// "downloads.json.moved" (SQLiteDownloadListEarlier.cpp). Setting aside what can't be read, and the sentences that
// tell of it, are SQLiteDownloadListRecovery.cpp's: a log whose frames past a damaged one SQLite would drop is kept
// aside in a copy before the database is opened.
//
// A database that can't be opened at start (a full disk, a link at its name, a lock another process holds) leaves
// the list on disk as it is: this run's downloads are kept in a list in memory, the open is tried again with each
// save and on a timer, and once it opens the downloads added meanwhile are carried into it (under fresh numbers where
// the list on disk holds theirs). A database deleted while the application runs is noticed at the next save (its
// file has moved or its log is gone): the open file keeps the list meanwhile, and the whole of it is written afresh
// at its path.
//
// Saves coalesce: the store holds at most one save waiting to be written, and a newer save is folded into it (taking
// its files to sync as well), as is what waits for it to be written, which reaches the main queue as one piece of
// work. A save that fails is logged and its changes are written with the next one.
//
// What a save's rows may count is the engine's decision (`ListDurability`, which syncs the piece files first): the
// store runs it on its queue just before it writes the rows it gives back.
class SQLiteDownloadList final : public RillvaneEngine::DownloadStore {
public:
    // The extension added to the name of a list that could not be read.
    static constexpr const char* unreadableExtension = "unreadable";
    // The extension added to the name of an earlier version's list once its records are in the database.
    static constexpr const char* movedExtension = "moved";

    // "downloads.sqlite" in the application's data folder.
    static System::Url standardLocation();
    // The earlier version's list beside the database: its name with ".json" for its extension.
    static std::filesystem::path earlierList(const std::filesystem::path& database);

    // `url` is the database; `main` is where `whenSaved` runs its work and must outlive the store. Made and
    // destroyed on the main thread.
    SQLiteDownloadList(const System::Url& url, System::MainQueue& main);
    ~SQLiteDownloadList() override;

    // What the user is told when the list had to be set aside or a save failed, as `onTrouble` hands it on.
    static std::string setAsideNotice(std::size_t carried, const std::string& asideName);
    static std::string saveFailedNotice(const std::string& problem);

    static std::string rowsSetAsideNotice(std::size_t count, const std::string& asideName);
    static std::string logDamagedNotice(const std::string& asideName);
    static std::string cantOpenNotice(const std::string& problem);
    static std::string reopenedNotice(std::size_t carried);

    // `tell` runs on the main queue with a sentence for the user each time the list is set aside, when it can't be
    // opened and once it opens again (an empty sentence when nothing is left to say), and when a save fails after
    // one that didn't; set it before `load`.
    void onTrouble(std::function<void(std::string)> tell);
    // While the database can't be opened, the store tries again every `seconds` on `clock` (the main thread's), as
    // well as with each save; without a clock only with each save. Set it before `load`.
    void retryWith(std::shared_ptr<RillvaneEngine::Scheduler> clock, double seconds = 30);

    // Reads the list on the caller's thread (moving an earlier version's list in first), leaving out the records
    // that are not sound (`RecordCheck`); empty when there is none or it cannot be read (then logged and moved
    // aside). Call it before the first save.
    std::vector<RillvaneEngine::SavedRecord> loadShared() override;
    // The same, as copies.
    std::vector<RillvaneCore::DownloadRecord> load();
    // Returns at once; settles the changes through `durability` (which syncs the files) and writes them on the
    // store's queue, unless a later save is folded into it first. Without `durability` the rows are written as given.
    void save(RillvaneEngine::ListChanges changes, std::vector<std::shared_ptr<RillvaneEngine::PieceFile>> syncing,
              std::shared_ptr<RillvaneEngine::ListDurability> durability) override;
    // Returns once every save asked for before it is written (or has failed).
    void flush() override;
    // Posts `done` to the main queue once every save asked for before it is written (or has failed).
    void whenSaved(std::function<void()> done) override;

private:
    // A save waiting to be written.
    struct Pending {
        RillvaneEngine::ListChanges changes;
        std::vector<std::shared_ptr<RillvaneEngine::PieceFile>> syncing;
        std::shared_ptr<RillvaneEngine::ListDurability> durability; // the latest save's
        // What `whenSaved` asked while the save was waiting: posted to the main queue together once it is written.
        std::vector<std::function<void()>> after;
    };

    // A row of the downloads table as read: its key and its place in the list.
    struct StoredRow {
        std::int64_t key;
        std::int64_t position;
    };

    // Opens the database, setting aside one that cannot be read; false with the problem logged (and kept in
    // `openProblem_`) when it can't.
    bool open();
    // Before the database is opened: a log whose frames past a damaged one would be dropped is copied aside.
    void keepDamagedLogAside();
    // The records the table holds, checked; rows that can't be read or were left out are removed, a copy of the
    // database kept aside first, and renumbered records moved to their new keys.
    std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>> readRows();
    std::optional<std::filesystem::path> keepCopyAside();
    void rewriteRows(const std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>>& records,
                     const std::vector<StoredRow>& rows,
                     const std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>>& kept,
                     const std::vector<std::int64_t>& unreadable);
    // The records of the downloads.json an earlier version kept, moved into a new table; none when there is none.
    std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>> moveEarlierList();
    void createTable(const std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>>& records);
    void retireEarlierList(const std::filesystem::path& earlier, std::size_t count);
    // Moves the database and its log aside under the unreadable name; that name.
    std::filesystem::path setAside();
    // After a failure while reading the rows: the rows that can still be read go into a fresh database, the damaged
    // one set aside; the records carried over.
    std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>> startAfresh(const std::string& problem);
    // The earlier list left in place by a kill after it was moved in, given the moved name now.
    void retireLeftoverEarlierList();
    // Posts the sentence to whoever `onTrouble` named; during the load, once it ends, with the load's others.
    void tell(std::string sentence);
    // The next free name in the data folder for `name` with the unreadable extension.
    std::filesystem::path asideName(const std::string& name) const;

    // The rest belong to the queue (debug builds check).
    void writePending();
    void write(Pending save);
    // Writes the changes in one transaction into the database, or the stand-in while there is none; the problem, if
    // any.
    std::optional<std::string> commit(const RillvaneEngine::ListChanges& changes);
    // Whether the open database's file is no longer at its path (deleted or replaced) or its log is gone.
    bool lostItsFile() const;
    // The load's sentences told as one, at its end.
    void tellStartNotices();
    // The database left as it is, this run's list kept in memory until it opens.
    void keepInMemory(const std::string& problem);
    // The database given up as lost: it stands in, holding the whole list, until one opens at the path.
    void standInFor(const std::string& why);
    // Tries to open the database at its path while the stand-in holds the list, and writes the list there; true
    // once it is open.
    bool reopen();
    void carryInto(SQLiteDatabase& database);
    // The id a download of this run has in the database (another where the list there held its own).
    std::int64_t storedId(std::int64_t id);
    // Asks the main thread for a retry on the timer, while there is no database.
    void askForRetry();

    // The timer's side, shared with the main thread: reaches the store while it lives.
    struct Retry {
        std::mutex lock;
        std::function<void()> kick; // under `lock`; cleared when the store goes
        std::shared_ptr<RillvaneEngine::Scheduler> clock;
        double seconds = 30;
        std::unique_ptr<RillvaneEngine::Cancellable> timer; // the main thread's, as are the two below
        bool armed = false;
        void arm(const std::shared_ptr<Retry>& self);
    };

    System::Url url_;
    System::MainQueue& main_;
    std::optional<std::filesystem::path> path_;
    std::unique_ptr<SQLiteDatabase> database_;
    // While there is no database at the path: this run's list, in memory or in the deleted file that still holds it.
    std::unique_ptr<SQLiteDatabase> standIn_;
    bool standInIsWhole_ = false; // it holds the whole list (the database was lost), not only this run's additions
    std::string openProblem_;     // why the database didn't open, the last time it was tried
    // Where this run's downloads were carried into a list that held others: their ids there (those not named
    // keep theirs), the first id free there, and where their places begin.
    std::unordered_map<std::int64_t, std::int64_t> storedIds_;
    bool amongOthers_ = false;
    std::int64_t nextFreeId_ = 0;
    std::int64_t positionBase_ = 0;
    std::int64_t nextPosition_ = 0;
    std::shared_ptr<Retry> retry_ = std::make_shared<Retry>();
    std::mutex pendingLock_;
    std::optional<Pending> pending_; // under `pendingLock_`; a write of it is queued while it is there
    std::optional<RillvaneEngine::ListChanges> failed_; // the changes of a save that failed, written with the next
    std::function<void(std::string)> trouble_;          // set before the load, then only read
    bool saveFailing_ = false;                          // the last save failed (the queue's)
    bool loading_ = false;                              // within `loadShared`
    std::vector<std::string> startNotices_;             // the load's sentences, told together as it ends
    // Last, so that it finishes its work before anything it uses goes.
    System::SerialQueue queue_;
};

} // namespace RillvaneLinux
