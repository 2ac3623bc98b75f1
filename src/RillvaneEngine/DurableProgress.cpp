#include "RillvaneEngine/DurableProgress.h"

#include "System/LocalPath.h"

#include <exception>
#include <set>
#include <utility>

namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;

namespace {

bool trySync(PieceFile& file) {
    try {
        file.sync();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void DurableProgress::loaded(const std::vector<SavedRecord>& records) {
    for (const SavedRecord& record : records) {
        remember(record);
    }
}

void DurableProgress::remember(const SavedRecord& record) {
    forget(record->id);
    if (!record->partial) {
        return;
    }
    auto path = System::localPath(*record->partial);
    if (path) {
        ++named_[*path];
    }
    saved_.emplace(record->id, Saved{*record->partial, std::move(path), record->pieces});
}

void DurableProgress::forget(std::int64_t id) {
    const auto found = saved_.find(id);
    if (found == saved_.end()) {
        return;
    }
    if (const auto& path = found->second.path) {
        if (const auto count = named_.find(*path); count != named_.end() && --count->second == 0) {
            named_.erase(count);
        }
    }
    saved_.erase(found);
}

ListChanges DurableProgress::settle(ListChanges changes, const std::vector<std::shared_ptr<PieceFile>>& syncing) {
    // The piece files sync one after another on the store's thread: their bytes have been written back as they came,
    // so each sync has little left to do, and a save of many files adds no thread.
    std::vector<bool> synced;
    synced.reserve(syncing.size());
    for (const auto& file : syncing) {
        synced.push_back(file && trySync(*file));
    }
    const bool attributed = account(syncing, synced);
    keepSavedProgress(changes, !attributed);
    return changes;
}

bool DurableProgress::account(const std::vector<std::shared_ptr<PieceFile>>& syncing,
                              const std::vector<bool>& results) {
    bool attributed = true;
    std::set<std::filesystem::path> given;
    for (std::size_t i = 0; i < syncing.size(); ++i) {
        const auto& file = syncing[i];
        if (!file) {
            continue;
        }
        const bool synced = results[i];
        // A file without a local path is not pinned on one download: a failure of its counts against them all.
        const auto path = System::localPath(file->url());
        if (!path) {
            attributed = attributed && synced;
            continue;
        }
        Tracked& entry = tracked_[*path];
        if (entry.file != file) {
            if (file->startedEmpty()) {
                // A fresh start: neither the old file's failure nor its saved progress counts any more.
                entry.failed = false;
                for (auto& [id, saved] : saved_) {
                    if (saved.path == *path) {
                        saved.pieces.clear();
                    }
                }
            } else if (entry.file && !trySync(*entry.file)) {
                entry.failed = true; // reopened after a pause whose final sync failed
            }
            entry.file = file;
        }
        entry.failed = entry.failed || !synced;
        given.insert(*path);
    }
    // Files the engine synced and closed itself since the last save (a pause): a failure of theirs sticks.
    for (auto& [path, entry] : tracked_) {
        if (!given.contains(path) && entry.file && !trySync(*entry.file)) {
            entry.failed = true;
        }
    }
    return attributed;
}

void DurableProgress::keepSavedProgress(ListChanges& changes, bool everyRecord) const {
    for (SavedRecord& record : changes.written) {
        if (!record->partial) {
            continue;
        }
        bool failed = everyRecord;
        if (const auto path = System::localPath(*record->partial)) {
            const auto entry = tracked_.find(*path);
            failed = failed || (entry != tracked_.end() && entry->second.failed);
        }
        if (!failed) {
            continue;
        }
        const auto saved = saved_.find(record->id);
        const bool sameFile = saved != saved_.end() && saved->second.partial == *record->partial;
        RillvaneCore::PieceList kept = sameFile ? saved->second.pieces : RillvaneCore::PieceList();
        if (!(kept == record->pieces)) {
            auto copy = std::make_shared<DownloadRecord>(*record);
            copy->pieces = std::move(kept);
            record = std::move(copy);
        }
    }
}

void DurableProgress::written(const ListChanges& changes) {
    for (const std::int64_t id : changes.removed) {
        forget(id);
    }
    for (const SavedRecord& record : changes.written) {
        remember(record);
    }
    // Only the files of downloads that still have them are followed. The paths named are counted as records come
    // and go, so that a save costs what it changed, not the number of downloads with a partial file.
    std::erase_if(tracked_, [&](const auto& entry) { return !named_.contains(entry.first); });
}

} // namespace RillvaneEngine
