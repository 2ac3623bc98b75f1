#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneEngine/Ports.h"
#include "System/MainQueue.h"
#include "System/SerialQueue.h"
#include "System/Url.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Rillvane {

// The saved list of downloads: one JSON file, {"downloads": [records...], "version": 1}, pretty-printed with
// sorted keys and whole-second ISO 8601 dates. Saves run in order on the store's own queue and replace the file
// atomically (a temporary file beside it, synced, renamed over it, then the folder synced), so a crash leaves
// the old list or the new one. A list that cannot be read is moved aside, never over an earlier one.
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
    JSONDownloadStore(System::Url url, System::MainQueue& main);

    // Reads the list on the caller's thread; empty when there is none or it cannot be read (then logged and
    // moved aside). Call it before the first save.
    std::vector<RillvaneCore::DownloadRecord> load() override;
    // Returns at once; syncs the files and writes the list on the store's queue. A failed write is logged and
    // leaves the previous file.
    void save(std::vector<RillvaneCore::DownloadRecord> records,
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
    // What the file on disk holds for a download.
    struct Saved {
        std::optional<System::Url> partial;
        RillvaneCore::PieceList pieces;
    };

    // The rest belong to the queue (debug builds check).
    void write(std::vector<RillvaneCore::DownloadRecord> records,
               const std::vector<std::shared_ptr<RillvaneEngine::PieceFile>>& syncing);
    bool syncFiles(const std::vector<std::shared_ptr<RillvaneEngine::PieceFile>>& syncing);
    void keepSavedProgress(std::vector<RillvaneCore::DownloadRecord>& records, bool everyRecord) const;
    void remember(const std::vector<RillvaneCore::DownloadRecord>& records, bool written);
    // 0 or the error number.
    int replaceFile(const std::string& text) const;

    System::Url url_;
    System::MainQueue& main_;
    std::optional<std::filesystem::path> path_;
    std::map<std::filesystem::path, Tracked> tracked_;
    std::map<std::int64_t, Saved> saved_;
    // Last, so that it finishes its work before anything it uses goes.
    System::SerialQueue queue_;
};

} // namespace Rillvane
