#include "RillvaneEngine/ListSaver.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Wait = RillvaneCore::DownloadState::Wait;

ListSaver::ListSaver(const DownloadList& downloads, ChangeJournal& journal, std::shared_ptr<DownloadStore> store,
                     std::shared_ptr<Scheduler> scheduler)
    : downloads_(downloads), journal_(journal), reader_(journal.join()), store_(std::move(store)),
      scheduler_(std::move(scheduler)), self_(std::make_shared<ListSaver*>(this)) {}

void ListSaver::saveSoon() {
    if (saveTurn_) {
        return;
    }
    saveTurn_ = scheduler_->atTurnEnd([self = std::weak_ptr<ListSaver*>(self_)] {
        if (auto alive = self.lock()) {
            (*alive)->saveNow();
        }
    });
}

DownloadRecord ListSaver::asSaved(const DownloadRecord& record) {
    DownloadRecord saved = record;
    if (heldOnlyHere(record)) {
        saved.state = DownloadState::queued();
    }
    return saved;
}

bool ListSaver::heldOnlyHere(const DownloadRecord& record) {
    // Held by a limited network only while the program runs on it: after a restart the pump decides again.
    return record.state == DownloadState::waiting(Wait::limitedNetwork);
}

bool ListSaver::refreshSaved(Download& download) {
    Download::ListEntry& entry = download.listEntry();
    if (entry.saved && entry.savedRevision == download.revision()) {
        return false; // untouched since the last save: nothing to compare
    }
    entry.savedRevision = download.revision();
    const DownloadRecord& record = download.record();
    // The saved record and the live one are most often one object, which the next change copies.
    if (entry.saved == download.sharedRecord()) {
        return false;
    }
    if (heldOnlyHere(record)) {
        DownloadRecord saved = asSaved(record);
        if (entry.saved && *entry.saved == saved) {
            return false;
        }
        entry.saved = std::make_shared<const DownloadRecord>(std::move(saved));
        return true;
    }
    if (entry.saved && *entry.saved == record) {
        // Changed back (or opened without a change): one object serves both again.
        download.adopt(entry.saved);
        return false;
    }
    entry.saved = download.sharedRecord();
    return true;
}

void ListSaver::setLoaded() {
    loaded_ = true;
    savedIds_.clear();
    savedIds_.reserve(downloads_.size());
    std::vector<SavedRecord> saved;
    saved.reserve(downloads_.size());
    for (const auto& download : downloads_) {
        savedIds_.push_back(download->id());
        if (const SavedRecord& held = download->listEntry().saved) {
            saved.push_back(held);
        }
    }
    // What the store holds is on disk: the progress a failed sync falls back to. A fresh rule, since the store's
    // thread may still be settling a save made for the list that was there before.
    durable_ = std::make_shared<DurableProgress>();
    durable_->loaded(saved);
}

void ListSaver::saveNow() {
    if (saveTurn_) {
        saveTurn_->cancel();
        saveTurn_.reset();
    }
    ListChanges changes;
    if (std::exchange(reshaped_, false)) {
        // Downloads went (or the list was made afresh): the ids the store holds are compared with the list's once,
        // and every download is looked at.
        journal_.skip(reader_);
        std::vector<std::int64_t> ids;
        ids.reserve(downloads_.size());
        for (const auto& download : downloads_) {
            ids.push_back(download->id());
        }
        const std::unordered_set<std::int64_t> now(ids.begin(), ids.end());
        const std::unordered_set<std::int64_t> before(savedIds_.begin(), savedIds_.end());
        std::vector<std::int64_t> kept;
        for (const std::int64_t id : savedIds_) {
            if (now.contains(id)) {
                kept.push_back(id);
            } else {
                changes.removed.push_back(id);
            }
        }
        // The store puts new records after those it holds: any other order is handed whole.
        const bool inOrder = kept.size() <= ids.size() && std::equal(kept.begin(), kept.end(), ids.begin()) &&
                             std::none_of(ids.begin() + static_cast<std::ptrdiff_t>(kept.size()), ids.end(),
                                          [&](std::int64_t id) { return before.contains(id); });
        if (!inOrder) {
            changes.order = ids;
        }
        for (const auto& download : downloads_) {
            if (refreshSaved(*download) || !before.contains(download->id())) {
                changes.written.push_back(download->listEntry().saved);
            }
        }
        savedIds_ = std::move(ids);
    } else {
        // A long list is mostly downloads untouched since the last save: only those that changed are looked at,
        // and those added since, which come last.
        for (Download* download : journal_.read(reader_)) {
            if (download->listEntry().place < savedIds_.size() && refreshSaved(*download)) {
                changes.written.push_back(download->listEntry().saved);
            }
        }
        for (std::size_t position = savedIds_.size(); position < downloads_.size(); ++position) {
            refreshSaved(*downloads_[position]);
            changes.written.push_back(downloads_[position]->listEntry().saved);
            savedIds_.push_back(downloads_[position]->id());
        }
    }
    std::vector<std::shared_ptr<PieceFile>> syncing = std::exchange(closed_, {});
    for (const Download* download : withFile_) {
        syncing.push_back(download->openFile());
    }
    store_->save(std::move(changes), std::move(syncing), durable_);
    for (auto& done : std::exchange(afterSave_, {})) {
        store_->whenSaved(std::move(done));
    }
}

void ListSaver::whenSaved(std::function<void()> done) {
    if (saveTurn_) {
        afterSave_.push_back(std::move(done));
        return;
    }
    store_->whenSaved(std::move(done));
}

void ListSaver::place(Download& download, std::size_t position) {
    download.listEntry().place = position;
    journal_.attach(download);
}

void ListSaver::reshape() {
    // The downloads that went may still be on this list; the next save looks at every download.
    withFile_.clear();
    reshaped_ = true;
    for (std::size_t position = 0; position < downloads_.size(); ++position) {
        Download& download = *downloads_[position];
        place(download, position);
        if (download.openFile()) {
            withFile_.push_back(&download);
        }
    }
}

void ListSaver::closeFile(Download& download) {
    std::shared_ptr<PieceFile>& file = download.listEntry().file;
    if (!file) {
        return;
    }
    // Closing makes the bytes durable without this thread waiting for it; the next save syncs the file as well, so
    // that the progress it records is on disk first.
    file->close();
    closed_.push_back(std::exchange(file, nullptr));
    std::erase(withFile_, &download);
}

void ListSaver::holdFile(Download& download, std::shared_ptr<PieceFile> file) {
    // Kept beside the name, so that a later run reopens only this very file.
    if (auto identity = file->identity(); identity != download.record().partialIdentity) {
        download.edit().partialIdentity = identity;
    }
    download.listEntry().file = std::move(file);
    if (std::ranges::find(withFile_, &download) == withFile_.end()) {
        withFile_.push_back(&download);
    }
}

std::vector<std::string> ListSaver::faults() const {
    std::vector<std::string> faults;
    const std::vector<const Download*> unread = journal_.unread(reader_);
    const std::set<const Download*> noted(unread.begin(), unread.end());
    const std::set<const Download*> withFile(withFile_.begin(), withFile_.end());
    for (std::size_t position = 0; position < downloads_.size(); ++position) {
        const Download& download = *downloads_[position];
        if (withFile.contains(&download) != (download.openFile() != nullptr)) {
            faults.push_back(download.label() + "'s open file is not known");
        }
        if (reshaped_) {
            continue;
        }
        const Download::ListEntry& entry = download.listEntry();
        const bool unsaved = download.revision() != entry.savedRevision;
        if (entry.place != position) {
            faults.push_back(download.label() + " is not where the saved list has it");
        }
        if (position >= savedIds_.size()) {
            continue; // added since: the next save hands it whatever the journal says
        }
        if (unsaved != noted.contains(&download)) {
            faults.push_back(download.label() + " is noted as changed wrongly");
        }
        if (unsaved) {
            continue;
        }
        if (savedIds_[position] != download.id()) {
            faults.push_back(download.label() + " is not where the store has it");
        }
        const SavedRecord& saved = entry.saved;
        if (!saved || !(*saved == asSaved(download.record()))) {
            faults.push_back(download.label() + " changed without being marked, or was saved as it was not");
        }
    }
    if (!reshaped_ && savedIds_.size() > downloads_.size()) {
        faults.push_back("the saved list is longer than the list");
    }
    return faults;
}

} // namespace RillvaneEngine
