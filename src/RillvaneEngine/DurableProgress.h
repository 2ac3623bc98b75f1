#pragma once

#include "RillvaneCore/Piece.h"
#include "RillvaneEngine/ListChanges.h"
#include "RillvaneEngine/Ports.h"
#include "System/Url.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace RillvaneEngine {

// The rule that saved progress never counts bytes whose sync has not succeeded, as the list saver hands it to the
// store with each save. Before each save is written it syncs the piece files the save counts on, one after another,
// and where a file's sync failed (now, or at a pause since the file was last started empty) puts back the pieces of
// the download's last save that reached the disk. The store runs it on its own thread, one save after another; only
// `loaded` runs elsewhere, before the first save.
class DurableProgress final : public ListDurability {
public:
    // What the saved list holds for the records loaded: the progress a failed sync falls back to.
    void loaded(const std::vector<SavedRecord>& records);

    ListChanges settle(ListChanges changes, const std::vector<std::shared_ptr<PieceFile>>& syncing) override;
    void written(const ListChanges& changes) override;

private:
    // A partial file synced for a save, found again by its path in the records.
    struct Tracked {
        std::shared_ptr<PieceFile> file;
        bool failed = false; // a sync failed since the file was last started empty
    };
    // What the saved list holds for a download with a partial file.
    struct Saved {
        System::Url partial;
        std::optional<std::filesystem::path> path;
        RillvaneCore::PieceList pieces;
    };

    // Books the outcome of each file's sync (`results`, in the same order); false when a failure cannot be pinned on
    // one download.
    bool account(const std::vector<std::shared_ptr<PieceFile>>& syncing, const std::vector<bool>& results);
    // Puts back the last saved progress where a file's sync failed (every record's, when `everyRecord`).
    void keepSavedProgress(ListChanges& changes, bool everyRecord) const;
    void remember(const SavedRecord& record);
    void forget(std::int64_t id);

    std::map<std::filesystem::path, Tracked> tracked_;
    std::unordered_map<std::int64_t, Saved> saved_; // the downloads with a partial file, as the saved list holds them
    std::map<std::filesystem::path, int> named_;    // how many of them name each path
};

} // namespace RillvaneEngine
