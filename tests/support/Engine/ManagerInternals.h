#pragma once

#include "RillvaneEngine/DownloadManager.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <type_traits>

namespace RillvaneEngine {

// A download's live fields by name: references into a const download for reading, into a download a test made
// itself for setting one up.
template <class Owner> struct DownloadFields {
    template <class T> using Ref = std::conditional_t<std::is_const_v<Owner>, const T&, T&>;

    Ref<RillvaneCore::DownloadRecord> record;
    Ref<std::optional<double>> secondsLeft;
    Ref<Download::Transfers> transfers;
    Ref<std::shared_ptr<PieceFile>> file;
    Ref<RillvaneCore::SpeedMeter> meter;
    Ref<std::unique_ptr<Cancellable>> retry;
    Ref<int> failures;
    Ref<int> connectionCap;
    Ref<int> target;
    Ref<std::optional<int>> previousTarget;
    Ref<bool> growing;
    Ref<std::optional<double>> lastRate;
    Ref<std::optional<double>> lastTotalRate;
    Ref<std::optional<MeasuringWindow>> window;
    Ref<std::optional<std::int64_t>> lastLive;
    Ref<bool> allowedOnLimitedNetwork;
};

// Access to the manager's and the downloads' private state, for tests and the invariant checks (both befriend it).
// Reading only, except that a test may retune a running manager and set up a download it made itself.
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
    static const ServerConnections::Counts& serverConnections(const DownloadManager& manager) {
        return manager.servers_.counts();
    }
    static std::optional<std::string> serverOf(const Download& download) { return DownloadManager::serverOf(download); }
    // The tunables it was made with, to change while it runs (the next use reads the new value).
    static Tunables& tunables(DownloadManager& manager) { return manager.tunables_; }

    template <class Owner>
    requires std::is_same_v<std::remove_const_t<Owner>, Download>
    static DownloadFields<Owner> live(Owner& download) {
        auto& trial = download.trial_;
        return {download.record_,    download.secondsLeft_, download.transfers_, download.file_,
                download.meter_,     download.retry_,       download.failures_,  download.connectionCap_,
                trial.target,        trial.previousTarget,  trial.growing,       trial.lastRate,
                trial.lastTotalRate, trial.window,          download.lastLive_,  download.allowedOnLimitedNetwork_};
    }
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
