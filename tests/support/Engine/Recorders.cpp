/*
 * Keeps a download list in memory and logs what is done to it, so that tests can check it later.
 * Loading rebuilds the shared records from the stored values; saving edits those shared records
 * and then copies them back over the stored values. A list put into the store directly must
 * therefore be loaded before the next save, which would otherwise replace it with the older shared
 * list.
 */
#include "support/Engine/Recorders.h"

#include <algorithm>

namespace TestSupport {

std::vector<RillvaneCore::DownloadRecord> RecordingDownloadStore::load() {
    loadShared();
    return stored;
}

std::vector<RillvaneEngine::SavedRecord> RecordingDownloadStore::loadShared() {
    ++loads_;
    handed.clear();
    for (const auto& record : stored) {
        handed.push_back(std::make_shared<const RillvaneCore::DownloadRecord>(record));
    }
    return handed;
}

void RecordingDownloadStore::save(RillvaneEngine::ListChanges changes,
                                  std::vector<std::shared_ptr<RillvaneEngine::PieceFile>> syncing,
                                  std::shared_ptr<RillvaneEngine::ListDurability> durability) {
    // As the store's contract asks: the rows written are those the engine's rule gives back once the files synced.
    if (durability) {
        // Settling comes first because all the steps below work on the changes it returns.
        changes = durability->settle(std::move(changes), syncing);
    }
    synced_.push_back(syncing.size());
    // As a store keyed by id applies them: removals, records replaced where they stand or added at the end, then the
    // order.
    std::erase_if(handed, [&](const RillvaneEngine::SavedRecord& record) {
        // Removals run before writes, so an id that is both removed and written ends up in the
        // list, at its end.
        return std::ranges::find(changes.removed, record->id) != changes.removed.end();
    });
    for (const auto& record : changes.written) {
        // With 1, 2, 3 held and 2, 4 written, 2 is replaced in its place and 4 is appended.
        const auto at = std::ranges::find(handed, record->id, [](const auto& held) { return held->id; });
        if (at != handed.end()) {
            *at = record;
        } else {
            handed.push_back(record);
        }
    }
    if (changes.order) {
        std::vector<RillvaneEngine::SavedRecord> ordered;
        for (const std::int64_t id : *changes.order) {
            const auto at = std::ranges::find(handed, id, [](const auto& held) { return held->id; });
            // An id with no held record is skipped, and a held record the order does not name is
            // not carried over: 1, 2, 3 ordered as 3, 1, 9 gives 3, 1.
            if (at != handed.end()) {
                ordered.push_back(*at);
            }
        }
        handed = std::move(ordered);
    }
    std::vector<RillvaneCore::DownloadRecord> records;
    records.reserve(handed.size());
    for (const auto& record : handed) {
        records.push_back(*record);
    }
    stored = records;
    saves_.push_back(std::move(records));
    // Told once the stored list is in place, and before the changes are moved into the log below.
    if (durability) {
        durability->written(changes);
    }
    this->changes.push_back(std::move(changes));
}

void RecordingDownloadStore::whenSaved(std::function<void()> done) {
    if (holding) {
        held_.push_back(std::move(done));
        return;
    }
    done();
}

void RecordingDownloadStore::releaseSaved() {
    while (!held_.empty()) {
        // Taken out of the queue before it runs, since the work may call whenSaved and add to the
        // queue.
        auto next = std::move(held_.front());
        held_.erase(held_.begin());
        next();
    }
}

std::optional<std::vector<RillvaneCore::DownloadRecord>> RecordingDownloadStore::lastSaved() const {
    if (saves_.empty()) {
        return std::nullopt;
    }
    return saves_.back();
}

std::size_t RecordingDownloadStore::takeSaveCount() {
    std::size_t fresh = saves_.size() - counted_;
    counted_ = saves_.size();
    return fresh;
}

std::size_t RecordingNotifier::count(Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(notes.begin(), notes.end(), [kind](const Note& note) { return note.kind == kind; }));
}

} // namespace TestSupport
