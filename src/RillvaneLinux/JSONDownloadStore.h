#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneLinux/SpareReplacement.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"
#include "System/Url.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Rillvane {

// The saved list of downloads: one JSON file, {"downloads": [records...], "version": 1}, pretty-printed with
// sorted keys and whole-second ISO 8601 dates. Saves run in order on the store's own queue and replace the file
// atomically (written into the spare beside it, synced, the two swapping names, then the folder synced: see
// SpareReplacement), so a crash leaves the old list or the new one, and a save makes and deletes no file. A list that
// cannot be read is moved aside, never over an earlier one.
//
// Saves coalesce: the store holds at most one list waiting to be written, and a newer save replaces it (taking its
// files to sync as well), so however fast the lists come, memory holds one waiting and one being written.
//
// Progress is only saved once it is on disk: a download whose partial file failed to sync keeps the pieces of its
// last save that reached the disk, until it starts on a fresh file.
class JSONDownloadStore final : public RillvaneEngine::DownloadStore {
public:
    // The extension added to the name of a list that could not be read.
    static constexpr const char* unreadableExtension = "unreadable";

    // "downloads.json" in the application's data folder.
    static System::Url standardLocation();

    // `main` is where `whenSaved` runs its work; it must outlive the store.
    JSONDownloadStore(const System::Url& url, System::MainQueue& main);

    // Reads the list on the caller's thread; empty when there is none or it cannot be read (then logged and
    // moved aside). Call it before the first save.
    std::vector<RillvaneCore::DownloadRecord> load() override;
    // The same records, which the store keeps as what the file holds rather than copies of its own.
    std::vector<RillvaneEngine::SavedRecord> loadShared() override;
    // Returns at once; syncs the files and writes the list on the store's queue, unless a later save replaces it
    // first. A failed write is logged and leaves the previous file.
    void save(RillvaneEngine::SavedList records,
              std::vector<std::shared_ptr<RillvaneEngine::PieceFile>> syncing) override;
    // Returns once every save asked for before it is written (or has failed).
    void flush() override;
    // Posts `done` to the main queue once every save asked for before it is written (or has failed).
    void whenSaved(std::function<void()> done) override;

private:
    // A partial file the store has synced, found again by its path in the records.
    struct Tracked {
        std::shared_ptr<RillvaneEngine::PieceFile> file;
        bool failed = false; // a sync failed since the file was last started empty
    };
    // What the file on disk holds for a download, and the record it was taken from (none once changed here).
    struct Saved {
        RillvaneEngine::SavedRecord source;
        std::optional<System::Url> partial;
        RillvaneCore::PieceList pieces;
    };

    // A list waiting to be written.
    struct Pending {
        RillvaneEngine::SavedList records;
        std::vector<std::shared_ptr<RillvaneEngine::PieceFile>> syncing;
    };

    // The rest belong to the queue (debug builds check).
    void writePending();
    void write(RillvaneEngine::SavedList records,
               const std::vector<std::shared_ptr<RillvaneEngine::PieceFile>>& syncing);
    // Books the outcome of each file's sync (`results`, in the same order); false when a failure cannot be pinned on
    // one download.
    bool account(const std::vector<std::shared_ptr<RillvaneEngine::PieceFile>>& syncing,
                 const std::vector<bool>& results);
    // Puts back the last saved progress where a file's sync failed; true when a record changed.
    bool keepSavedProgress(RillvaneEngine::SavedList& records, bool everyRecord) const;
    // Takes in the list a save was given, before anything changes it: which records have partial files, and where.
    void learn(const RillvaneEngine::SavedList& records);
    void remember(const RillvaneEngine::SavedList& records, bool written);
    // Takes the text of the file just loaded as the last encoding of its records, when it is exactly that.
    void adopt(const RillvaneEngine::SavedList& records, std::string text);
    // The file's text for the records, reusing the text of records unchanged since the last save; valid until the
    // next call.
    const std::string& encode(const RillvaneEngine::SavedList& records);
    // Writes the text beside the file, ready to be put in its place; the problem, if any.
    std::optional<std::string> prepareFile(const std::string& text, std::optional<SpareReplacement>& replacement);
    // Puts the prepared text in the file's place; the problem, if any.
    std::optional<std::string> placeFile(SpareReplacement& replacement);

    System::Url url_;
    System::MainQueue& main_;
    std::optional<std::filesystem::path> path_;
    std::mutex pendingLock_;
    std::optional<Pending> pending_; // under `pendingLock_`; a write of it is queued whenever it is there
    std::map<std::filesystem::path, Tracked> tracked_;
    std::unordered_map<std::int64_t, Saved> saved_;
    // What the last list learnt held, in its order: each record and the local path of its partial file.
    struct Known {
        RillvaneEngine::SavedRecord record;
        std::optional<std::filesystem::path> partial;
    };
    std::vector<Known> known_;
    std::vector<std::size_t> withPartial_;                    // the indexes in `known_` of records with a partial file
    std::map<std::filesystem::path, int> partialCounts_;      // the records of `known_` naming each partial file
    std::vector<RillvaneEngine::SavedRecord> rememberedList_; // the records last remembered as written, in order
    std::unordered_set<std::int64_t> savedWithPartial_;       // the ids in `saved_` whose entry names a partial file
    // Each record of the last encoding, in its order, and where its text lies in `text_` (held there only once).
    struct Written {
        RillvaneEngine::SavedRecord record;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::vector<Written> written_;
    std::string text_; // the last encoding
    // How many leading bytes of `text_` the file and its spare hold (as far as known), and which file the spare is,
    // so that a save need not read back the part of a long list that it knows the spare holds.
    std::size_t fileShares_ = 0;
    std::size_t spareShares_ = 0;
    std::optional<SpareReplacement::Identity> spare_;
    // Last, so that it finishes its work before anything it uses goes.
    System::SerialQueue queue_;
};

} // namespace Rillvane
