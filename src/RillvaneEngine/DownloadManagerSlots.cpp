#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"

#include <algorithm>

// Which downloads run: the slot pump, going offline and online, and limited networks.
namespace RillvaneEngine {

using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

namespace {

// The states that use the network, and queued: what going offline or onto a limited network stops.
bool needsNetwork(const DownloadState& state) {
    return state.which() == Case::queued || state.usesNetwork();
}

} // namespace

std::vector<Download*> DownloadManager::namingInOrder() const {
    std::vector<Download*> found = queue_.naming();
    std::ranges::sort(found, {}, &Download::place_);
    return found;
}

void DownloadManager::requeue(Wait reason) {
    for (Download* download : namingInOrder()) {
        if (download->record_->state == DownloadState::waiting(reason)) {
            queue_.setState(*download, DownloadState::queued());
        }
    }
}

void DownloadManager::allowOnLimitedNetwork(Download& download) const {
    download.allowedOnLimitedNetwork_ = limitedNetwork_.has_value();
}

void DownloadManager::pump() {
    if (batchDepth_ > 0) {
        // Runs once the batch ends: so a download that fails while being begun does not start a second walk
        // inside this one.
        batchPump_ = true;
        return;
    }
    Batch batch(*this);
    runPump();
}

void DownloadManager::runPump() {
    if (!online_) {
        return;
    }
    if (limitedNetwork_ && config_.waitOnHotspots) {
        for (Download* download : queuedInOrder()) {
            if (!download->allowedOnLimitedNetwork_) {
                download->job().halt();
                set(*download, DownloadState::waiting(Wait::limitedNetwork));
            }
        }
    }

    queue_.fillSlots(config_.simultaneous, [](Download& download) { download.job().begin(true); });
    updateTicker();
}

void DownloadManager::setOnline(bool value) {
    thread_.check();
    if (value == online_) {
        return;
    }
    online_ = value;
    Log::network()([&] { return std::string(value ? "online" : "offline"); });
    if (!value) {
        for (Download* download : namingInOrder()) {
            if (needsNetwork(download->record_->state)) {
                download->job().halt();
                queue_.setState(*download, DownloadState::waiting(Wait::offline));
            }
        }
        save();
    } else {
        requeue(Wait::offline);
        pump();
    }
    updateTicker();
    notifyChange();
}

void DownloadManager::setLimitedNetwork(std::optional<LimitedNetwork> kind) {
    thread_.check();
    if (kind == limitedNetwork_) {
        return;
    }
    const auto previous = std::exchange(limitedNetwork_, kind);
    Log::network()([&] {
        return kind ? "on a limited network: " + std::string(rawValue(*kind))
                    : std::string("no longer on a limited network");
    });
    if (!kind) {
        for (auto& download : downloads_) {
            download->allowedOnLimitedNetwork_ = false;
        }
        releaseFromLimitedNetwork();
    } else if (!previous && config_.waitOnHotspots) {
        holdForLimitedNetwork();
        pump();
    }
    notifyChange();
}

void DownloadManager::holdForLimitedNetwork() {
    Batch batch(*this);
    std::size_t held = 0;
    for (Download* download : namingInOrder()) {
        if (!download->allowedOnLimitedNetwork_ && needsNetwork(download->record_->state)) {
            download->job().halt();
            set(*download, DownloadState::waiting(Wait::limitedNetwork));
            ++held;
        }
    }
    if (held > 0) {
        Log::downloads()([&] { return std::to_string(held) + " waiting on the limited network"; });
    }
}

void DownloadManager::releaseFromLimitedNetwork() {
    requeue(Wait::limitedNetwork);
    save();
    pump();
    notifyChange();
}

} // namespace RillvaneEngine
