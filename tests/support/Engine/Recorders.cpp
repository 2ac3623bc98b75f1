#include "support/Engine/Recorders.h"

#include <algorithm>
#include <exception>

namespace TestSupport {

std::vector<RillvaneCore::DownloadRecord> RecordingDownloadStore::load() {
    ++loads_;
    return stored;
}

void RecordingDownloadStore::save(RillvaneEngine::SavedList saved,
                                  std::vector<std::shared_ptr<RillvaneEngine::PieceFile>> syncing) {
    std::vector<RillvaneCore::DownloadRecord> records;
    records.reserve(saved.size());
    for (const auto& record : saved.records()) {
        records.push_back(*record);
    }
    for (const auto& file : syncing) {
        try {
            file->sync();
        } catch (const std::exception&) {
            // A file that cannot be synced does not stop the list from being written.
        }
    }
    synced_.push_back(syncing.size());
    handed = saved;
    stored = records;
    saves_.push_back(std::move(records));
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
