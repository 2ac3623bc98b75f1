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

bool ListSaver::refreshSaved(Download& download) {
    if (download.saved_ && download.savedRevision_ == download.revision()) {
        return false; // untouched since the last save: nothing to compare
    }
    download.savedRevision_ = download.revision();
    const DownloadRecord& record = download.record();
    // The saved record and the live one are most often one object, which the next change copies.
    if (download.saved_ == download.record_.shared()) {
        return false;
    }
    if (record.state == DownloadState::waiting(Wait::limitedNetwork)) {
        // Held only for this network: after a restart the pump decides again.
        DownloadRecord saved = record;
        saved.state = DownloadState::queued();
        if (download.saved_ && *download.saved_ == saved) {
            return false;
        }
        download.saved_ = std::make_shared<const DownloadRecord>(std::move(saved));
        return true;
    }
    if (download.saved_ && *download.saved_ == record) {
        // Changed back (or opened without a change): one object serves both again.
        download.record_.adopt(download.saved_);
        return false;
    }
    download.saved_ = download.record_.shared();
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
        if (download->saved_) {
            saved.push_back(download->saved_);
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
                changes.written.push_back(download->saved_);
            }
        }
        savedIds_ = std::move(ids);
    } else {
        // A long list is mostly downloads untouched since the last save: only those that changed are looked at,
        // and those added since, which come last.
        for (Download* download : journal_.read(reader_)) {
            if (download->place_ < savedIds_.size() && refreshSaved(*download)) {
                changes.written.push_back(download->saved_);
            }
        }
        for (std::size_t position = savedIds_.size(); position < downloads_.size(); ++position) {
            refreshSaved(*downloads_[position]);
            changes.written.push_back(downloads_[position]->saved_);
            savedIds_.push_back(downloads_[position]->id());
        }
    }
    std::vector<std::shared_ptr<PieceFile>> syncing = std::exchange(closed_, {});
    for (const Download* download : withFile_) {
        syncing.push_back(download->file_);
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
    download.place_ = position;
    journal_.attach(download);
}

void ListSaver::reshape() {
    // The downloads that went may still be on this list; the next save looks at every download.
    withFile_.clear();
    reshaped_ = true;
    for (std::size_t position = 0; position < downloads_.size(); ++position) {
        Download& download = *downloads_[position];
        place(download, position);
        if (download.file_) {
            withFile_.push_back(&download);
        }
    }
}

void ListSaver::closeFile(Download& download) {
    if (!download.file_) {
        return;
    }
    // Closing makes the bytes durable without this thread waiting for it; the next save syncs the file as well, so
    // that the progress it records is on disk first.
    download.file_->close();
    closed_.push_back(std::move(download.file_));
    download.file_.reset();
    std::erase(withFile_, &download);
}

void ListSaver::holdFile(Download& download, std::shared_ptr<PieceFile> file) {
    // Kept beside the name, so that a later run reopens only this very file.
    if (auto identity = file->identity(); identity != download.record().partialIdentity) {
        download.edit().partialIdentity = identity;
    }
    download.file_ = std::move(file);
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
        if (withFile.contains(&download) != (download.file_ != nullptr)) {
            faults.push_back(download.label() + "'s open file is not known");
        }
        if (reshaped_) {
            continue;
        }
        const bool unsaved = download.revision() != download.savedRevision_;
        if (download.place_ != position) {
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
        RillvaneCore::DownloadRecord expected = download.record();
        if (expected.state == RillvaneCore::DownloadState::waiting(RillvaneCore::DownloadState::Wait::limitedNetwork)) {
            expected.state = RillvaneCore::DownloadState::queued();
        }
        const SavedRecord& saved = download.saved_;
        if (!saved || !(*saved == expected)) {
            faults.push_back(download.label() + " changed without being marked, or was saved as it was not");
        }
    }
    if (!reshaped_ && savedIds_.size() > downloads_.size()) {
        faults.push_back("the saved list is longer than the list");
    }
    return faults;
}

} // namespace RillvaneEngine
