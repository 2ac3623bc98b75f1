#pragma once

#include "RillvaneEngine/DownloadManager.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace RillvaneEngine {

// Read-only access to the manager's private state, for tests and the invariant checks (the manager befriends it).
struct ManagerInternals {
    static bool tickerPending(const DownloadManager& manager) { return manager.ticker_ != nullptr; }
    static std::int64_t nextID(const DownloadManager& manager) { return manager.nextID_; }
    static std::int64_t nextToken(const DownloadManager& manager) { return manager.nextToken_; }
    static std::int64_t ticks(const DownloadManager& manager) { return manager.ticks_; }
    static bool awake(const DownloadManager& manager) { return manager.awake_; }
    static std::int64_t received(const DownloadManager& manager) { return manager.received_; }
    static std::optional<std::int64_t> measuring(const DownloadManager& manager) { return manager.measuring_; }
    static const std::set<std::int64_t>& downloading(const DownloadManager& manager) { return manager.downloading_; }
    // The manager's running count of transfers per server (the host of a download's link; absent for none).
    static const std::map<std::optional<std::string>, int>& serverConnections(const DownloadManager& manager) {
        return manager.serverConnections_;
    }
    static std::optional<std::string> serverOf(const Download& download) { return DownloadManager::serverOf(download); }
    // Whether the changes of this turn still wait for their save.
    static bool saveDue(const DownloadManager& manager) { return manager.saveTurn_ != nullptr; }
    // What the end of a turn of the engine's thread does: the save its changes asked for goes to the store now.
    static void endTurn(DownloadManager& manager) {
        if (manager.saveTurn_) {
            manager.saveNow();
        }
    }
};

} // namespace RillvaneEngine
