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

void DownloadManager::requeue(Wait reason) {
    Batch batch(*this);
    for (Download* download : queue_.namingInListOrder()) {
        if (download->record().state == DownloadState::waiting(reason)) {
            transition(*download, DownloadState::queued());
        }
    }
    pump();
    notifyChange();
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
        for (Download* download : queue_.inOrder()) {
            if (!download->allowedOnLimitedNetwork()) {
                download->job().halt();
                transition(*download, DownloadState::waiting(Wait::limitedNetwork));
            }
        }
    }

    queue_.fillSlots(config_.simultaneous, [](Download& download) { download.job().begin(true); });
    updateTicker();
}

void DownloadManager::connectionFreed(const ServerConnections::Server& server) {
    // Not at once: the job that freed it is in the middle of a step (a halt, a trim, a failure), and it may take the
    // connection again itself as that step ends.
    freed_.insert(server);
    refillAtTurnEnd();
}

void DownloadManager::connectionSucceeded(const ServerConnections::Server& server) {
    // Not at once either: the job that told it is in the middle of handling its transfer's event. Only back-offs
    // set before it end: a connection that broke after its first bytes waits out its own.
    answered_[server] = ports_.stamp();
    refillAtTurnEnd();
}

void DownloadManager::refillAtTurnEnd() {
    if (!refillTurn_) {
        refillTurn_ = ports_.scheduler().atTurnEnd([life = std::weak_ptr<Lifetime>(lifetime_)] {
            if (auto alive = life.lock()) {
                alive->manager->refill();
            }
        });
    }
}

void DownloadManager::refill() {
    refillTurn_.reset();
    const auto answered = std::exchange(answered_, {});
    const auto servers = std::exchange(freed_, {});
    if (!online_) {
        return;
    }
    Batch batch(*this);
    const auto backOffEnds = [&](const Download& download) {
        const auto found = answered.find(PieceLedger::serverOf(download.record()));
        return found != answered.end() && download.job().backOffEndsOnSuccess(found->second);
    };
    // Those taking a slot are the ones a retry can be pending for; walked by id, as a retry may change the lists.
    std::vector<std::int64_t> waking;
    for (const Download* download : queue_.active()) {
        if (backOffEnds(*download)) {
            waking.push_back(download->id());
        }
    }
    for (std::int64_t id : waking) {
        if (Download* download = find(id); download && backOffEnds(*download)) {
            download->job().retryNow();
            notifyChange();
        }
    }
    fillHeldBack(servers, true);
}

void DownloadManager::fillHeldBack(const std::optional<std::set<ServerConnections::Server>>& servers, bool notify) {
    std::vector<Download*> waiting;
    for (Download* download : queue_.runningInListOrder()) {
        const bool waits = download->record().state.which() == Case::downloading ||
                           download->job().step() == DownloadJob::Step::awaitingServer;
        if (waits && (!servers || servers->contains(PieceLedger::serverOf(download->record())))) {
            waiting.push_back(download);
        }
    }
    // A download without any connection goes before those that run some, so that none is starved while the others
    // keep taking back what they free.
    std::ranges::stable_partition(waiting, [](const Download* download) { return download->connections() == 0; });
    std::ranges::stable_partition(waiting,
                                  [](const Download* download) { return download->record().prioritized == true; });
    Batch batch(*this);
    for (Download* download : waiting) {
        const int before = download->connections();
        download->job().fill();
        if (notify && download->connections() != before) {
            notifyChange();
        }
    }
}

void DownloadManager::setOnline(bool value) {
    thread_.check();
    if (value == online_) {
        return;
    }
    online_ = value;
    Log::network()([&] { return std::string(value ? "online" : "offline"); });
    // One save, ticker update and notice for every download it stops or queues again.
    Batch batch(*this);
    if (!value) {
        for (Download* download : queue_.namingInListOrder()) {
            if (needsNetwork(download->record().state)) {
                download->job().halt();
                transition(*download, DownloadState::waiting(Wait::offline));
            }
        }
        save();
    } else {
        requeue(Wait::offline);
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
            download->setAllowedOnLimitedNetwork(false);
        }
        requeue(Wait::limitedNetwork);
    } else if (!previous && config_.waitOnHotspots) {
        holdForLimitedNetwork();
        pump();
    }
    notifyChange();
}

void DownloadManager::holdForLimitedNetwork() {
    Batch batch(*this);
    std::size_t held = 0;
    for (Download* download : queue_.namingInListOrder()) {
        if (!download->allowedOnLimitedNetwork() && needsNetwork(download->record().state)) {
            download->job().halt();
            transition(*download, DownloadState::waiting(Wait::limitedNetwork));
            ++held;
        }
    }
    if (held > 0) {
        Log::downloads()([&] { return std::to_string(held) + " waiting on the limited network"; });
    }
}

} // namespace RillvaneEngine
