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
// "downloads.json.moved".
//
// Saves coalesce: the store holds at most one save waiting to be written, and a newer save is folded into it (taking
// its files to sync as well). A save that fails is logged and its changes are written with the next one.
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

    // `url` is the database; `main` is where `whenSaved` runs its work and must outlive the store.
    SQLiteDownloadList(const System::Url& url, System::MainQueue& main);
    ~SQLiteDownloadList() override;

    // What the user is told when the list had to be set aside or a save failed, as `onTrouble` hands it on.
    static std::string setAsideNotice(std::size_t carried, const std::string& asideName);
    static std::string saveFailedNotice(const std::string& problem);

    // `tell` runs on the main queue with a sentence for the user each time the list is set aside, and when a save
    // fails after one that didn't; set it before `load`.
    void onTrouble(std::function<void(std::string)> tell);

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
    };

    // A row of the downloads table as read: its key and its place in the list.
    struct StoredRow {
        std::int64_t key;
        std::int64_t position;
    };

    // Opens the database, setting aside one that cannot be read; absent with the problem logged when it can't.
    bool open();
    // The records the table holds, checked; rows that can't be read or were left out are removed, a copy of the
    // database kept aside first, and renumbered records moved to their new keys.
    std::vector<std::shared_ptr<RillvaneCore::DownloadRecord>> readRows();
    void keepCopyAside();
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
    // Posts the sentence to whoever `onTrouble` named.
    void tell(std::string sentence) const;
    // The next free name in the data folder for `name` with the unreadable extension.
    std::filesystem::path asideName(const std::string& name) const;

    // The rest belong to the queue (debug builds check).
    void writePending();
    void write(Pending save);
    // Writes the changes in one transaction; the problem, if any.
    std::optional<std::string> commit(const RillvaneEngine::ListChanges& changes);

    System::Url url_;
    System::MainQueue& main_;
    std::optional<std::filesystem::path> path_;
    std::optional<SQLiteDatabase> database_;
    std::int64_t nextPosition_ = 0;
    std::mutex pendingLock_;
    std::optional<Pending> pending_; // under `pendingLock_`; a write of it is queued while it is there
    std::optional<RillvaneEngine::ListChanges> retry_; // the changes of a save that failed, written with the next
    std::function<void(std::string)> trouble_;         // set before the load, then only read
    bool saveFailing_ = false;                         // the last save failed (the queue's)
    // Last, so that it finishes its work before anything it uses goes.
    System::SerialQueue queue_;
};

} // namespace RillvaneLinux
