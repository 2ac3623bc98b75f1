#include "RillvaneCore/AllowedActions.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"

#include <algorithm>
#include <limits>

// The queue order and the commands on single downloads and on all of them.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

namespace {

// Every download's id in list order, for walks whose steps may change the list.
std::vector<std::int64_t> idsOf(const DownloadManager::DownloadList& downloads) {
    std::vector<std::int64_t> all;
    all.reserve(downloads.size());
    for (const auto& download : downloads) {
        all.push_back(download->id());
    }
    return all;
}

} // namespace

std::vector<const Download*> DownloadManager::queue() const {
    thread_.check();
    auto queued = queue_.inOrder();
    return {queued.begin(), queued.end()};
}

const Download& DownloadManager::add(const System::Url& url, const System::Url& folder,
                                     std::optional<System::Url> referrer,
                                     std::optional<RillvaneCore::Checksum> checksum, bool autoFolder) {
    thread_.check();
    if (byID_.contains(nextID_)) {
        // Only a saved list with an id at the very top of the range gets here: the ids cannot go on increasing, and
        // a repeated one would leave one of the two downloads out of reach. Any free id will do.
        std::int64_t free = 1;
        while (byID_.contains(free)) {
            ++free;
        }
        nextID_ = free;
    }
    DownloadRecord record(nextID_, url, folder, std::move(referrer), ports_.date());
    record.checksum = std::move(checksum);
    if (autoFolder) {
        record.autoFolder = true;
    }
    auto made = std::make_unique<Download>(std::move(record));
    Download& download = *made;
    download.setAllowedOnLimitedNetwork(limitedNetwork_.has_value());
    if (nextID_ < std::numeric_limits<std::int64_t>::max()) {
        ++nextID_;
    }
    downloads_.push_back(std::move(made));
    byID_.emplace(download.id(), &download);
    saver_.place(download, downloads_.size() - 1);
    queue_.add(download);
    download.job().attach(ports_);
    // The next notice names it (as added, which takes in its changes).
    journal_.note(download);
    shaped_.absorb(Change{.added = {Change::Added{.id = download.id(), .position = downloads_.size() - 1}}});
    if (batchDepth_ > 0) {
        batchAdded_.push_back(download.id());
    }

    Log::downloads()([&] { return download.label() + " added"; });
    save();
    pump();
    notifyChange();
    return download;
}

void DownloadManager::pause(std::int64_t id) {
    thread_.check();
    Download* download = find(id);
    if (!download || !RillvaneCore::allowedActions(download->record()).pause) {
        return;
    }
    download->job().halt();
    Log::downloads()([&] { return Download::label(id) + " paused"; });
    transition(*download, DownloadState::paused());
    pump();
}

void DownloadManager::resume(std::int64_t id) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    if (download->job().retryingIn()) {
        // Waiting out a back-off: it tries again now, in its slot, with its count of failures.
        download->setAllowedOnLimitedNetwork(limitedNetwork_.has_value());
        download->job().retryNow();
        notifyChange();
        return;
    }
    if (const auto can = RillvaneCore::allowedActions(download->record()); !can.resume && !can.retry) {
        return;
    }
    Log::downloads()([&] { return Download::label(id) + " resumed"; });
    download->setAllowedOnLimitedNetwork(limitedNetwork_.has_value());
    transition(*download, DownloadState::queued());
    pump();
}

void DownloadManager::pauseAll() {
    thread_.check();
    // One save, one pump and one change callback for the whole walk instead of one per download.
    Batch batch(*this);
    for (std::int64_t id : idsOf(downloads_)) {
        pause(id);
    }
}

void DownloadManager::resumeAll() {
    thread_.check();
    Batch batch(*this);
    for (std::int64_t id : idsOf(downloads_)) {
        const Download* download = find(id);
        if (!download) {
            continue;
        }
        // Those waiting out a back-off while downloading too: their retry comes now.
        if (RillvaneCore::allowedActions(download->record()).resumeWithAll || download->job().retryingIn()) {
            resume(id);
        }
    }
}

void DownloadManager::remove(std::int64_t id) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    download->job().halt();
    const DownloadRecord& record = download->record();
    if (record.state.which() != Case::finished && DownloadJob::ownsPartial(record)) {
        ports_.files().remove(*record.partial, record.partialIdentity);
    }
    // Every download with the id goes; none may leave running transfers behind.
    for (auto& other : downloads_) {
        if (other->id() == id && other.get() != download) {
            other->job().halt();
        }
    }
    std::erase_if(downloads_, [id](const std::unique_ptr<Download>& other) { return other->id() == id; });
    reindex();
    shaped_.absorb(Change{.removed = {id}});

    Log::downloads()([&] { return Download::label(id) + " removed"; });
    save();
    pump();
    updateTicker();
    notifyChange();
}

void DownloadManager::updateLink(std::int64_t id, const System::Url& url) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    const ServerConnections::Server before = PieceLedger::serverOf(download->record());
    DownloadRecord& record = download->edit();
    record.url = url;
    record.finalURL.reset();
    // Running transfers now count against the new link's server, as every later request goes there.
    ports_.servers().move(before, PieceLedger::serverOf(download->record()), download->connections());
    if (before != PieceLedger::serverOf(download->record())) {
        if (download->connections() > 0) {
            connectionFreed(before);
        }
        // Held back at the old server, it may find room at the new one.
        connectionFreed(PieceLedger::serverOf(download->record()));
    }
    download->setAllowedOnLimitedNetwork(limitedNetwork_.has_value());
    Log::downloads()([&] { return Download::label(id) + " has a new link"; });

    const DownloadState& state = record.state;
    if (state == DownloadState::waiting(Wait::linkExpired) || state.which() == Case::failed ||
        state.which() == Case::paused) {
        transition(*download, DownloadState::queued());
    } else {
        save();
    }
    pump();
}

bool DownloadManager::setChecksum(std::int64_t id, std::optional<RillvaneCore::Checksum> checksum) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return false;
    }
    DownloadRecord& record = download->edit();
    const bool failedItsCheck =
        record.state.which() == Case::failed && record.checksumResult && !record.checksumResult->isMatch();
    record.checksum = std::move(checksum);
    record.checksumResult.reset();
    save();
    notifyChange();
    return download->job().checkFinished(failedItsCheck);
}

} // namespace RillvaneEngine
