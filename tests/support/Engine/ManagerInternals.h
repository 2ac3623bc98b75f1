#pragma once

#include "RillvaneEngine/DownloadManager.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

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
    static std::optional<std::string> serverOf(const Download& download) { return DownloadJob::serverOf(download); }
    // The tunables it was made with, to change while it runs (the next use reads the new value).
    static Tunables& tunables(DownloadManager& manager) { return manager.tunables_; }

    // A record set up through here counts as changed, as the manager's own changes do.
    static const RillvaneCore::DownloadRecord& recordOf(const Download& download) { return *download.record_; }
    static RillvaneCore::DownloadRecord& recordOf(Download& download) { return download.edit(); }

    template <class Owner>
    requires std::is_same_v<std::remove_const_t<Owner>, Download>
    static DownloadFields<Owner> live(Owner& download) {
        auto& trial = download.trial_;
        return {recordOf(download),  download.secondsLeft_, download.transfers_, download.file_,
                download.meter_,     download.retry_,       download.failures_,  download.connectionCap_,
                trial.target,        trial.previousTarget,  trial.growing,       trial.lastRate,
                trial.lastTotalRate, trial.window,          download.lastLive_,  download.allowedOnLimitedNetwork_};
    }
    // What is wrong with the list the manager keeps of its last save: a download not marked as changed since then must
    // be in that list as it stands (what a save of every download would hand the store), each changed download must
    // be marked once, and the downloads with an open file must be known. And with the running downloads it counts.
    static std::vector<std::string> savedListFaults(const DownloadManager& manager) {
        std::vector<std::string> faults;
        std::set<const Download*> edited;
        const ListSaver& saver = manager.saver_;
        for (const Download* download : saver.ledger_.unsaved) {
            if (!edited.insert(download).second || download->revision() == download->savedRevision_) {
                faults.push_back(download->label() + " is marked as changed wrongly");
            }
        }
        std::set<const Download*> withFile(saver.withFile_.begin(), saver.withFile_.end());
        for (std::size_t position = 0; position < manager.downloads_.size(); ++position) {
            const Download& download = *manager.downloads_[position];
            if (withFile.contains(&download) != (download.file_ != nullptr)) {
                faults.push_back(download.label() + "'s open file is not known");
            }
            if (saver.reshaped_) {
                continue;
            }
            const bool unsaved = download.revision() != download.savedRevision_;
            if (download.place_ != position || unsaved != edited.contains(&download)) {
                faults.push_back(download.label() + " is not where the saved list has it");
            }
            if (unsaved || position >= saver.savedIds_.size()) {
                continue;
            }
            if (saver.savedIds_[position] != download.id()) {
                faults.push_back(download.label() + " is not where the store has it");
            }
            RillvaneCore::DownloadRecord expected = download.record();
            if (expected.state ==
                RillvaneCore::DownloadState::waiting(RillvaneCore::DownloadState::Wait::limitedNetwork)) {
                expected.state = RillvaneCore::DownloadState::queued();
            }
            const SavedRecord& saved = download.saved_;
            if (!saved || !(*saved == expected)) {
                faults.push_back(download.label() + " changed without being marked, or was saved as it was not");
            }
        }
        if (!saver.reshaped_ && saver.savedIds_.size() > manager.downloads_.size()) {
            faults.push_back("the saved list is longer than the list");
        }
        // The running, queued and name-holding downloads and the slots taken are those of the list.
        std::vector<const Download*> moving;
        std::set<const Download*> queued;
        std::set<const Download*> naming;
        std::int64_t taken = 0;
        for (const auto& download : manager.downloads_) {
            const auto& state = download->record().state;
            if (state.which() == RillvaneCore::DownloadState::Case::starting ||
                state.which() == RillvaneCore::DownloadState::Case::downloading) {
                moving.push_back(download.get());
            }
            if (state.which() == RillvaneCore::DownloadState::Case::queued) {
                queued.insert(download.get());
            }
            if (!state.isDone() || download->record().partial) {
                naming.insert(download.get());
            }
            taken += state.isActive() ? 1 : 0;
        }
        if (manager.moving() != moving) {
            faults.push_back("the running downloads are not those starting or downloading");
        }
        const auto asSet = [](const std::vector<Download*>& list) {
            return std::set<const Download*>(list.begin(), list.end());
        };
        const DownloadQueue& lists = manager.queue_;
        if (asSet(lists.queued_) != queued || lists.queued_.size() != queued.size()) {
            faults.push_back("the queued downloads are not those queued");
        }
        // The line is the queued downloads sorted afresh by their records' keys, each numbered by its place in it,
        // and the prioritized list is every download prioritized.
        std::vector<const Download*> sorted(queued.begin(), queued.end());
        std::ranges::sort(sorted, [](const Download* a, const Download* b) {
            const auto key = [](const Download* download) {
                return std::tuple(download->record().prioritized != true, download->record().queueKey(),
                                  download->id());
            };
            return key(a) < key(b);
        });
        std::vector<const Download*> line;
        for (const auto& entry : lists.line_) {
            line.push_back(entry.download);
        }
        const auto keysOf = [](const std::vector<const Download*>& list) {
            std::vector<std::tuple<bool, std::int64_t, std::int64_t>> keys;
            for (const Download* download : list) {
                keys.emplace_back(download->record().prioritized != true, download->record().queueKey(),
                                  download->id());
            }
            return keys;
        };
        if (line.size() != sorted.size() || keysOf(line) != keysOf(sorted) ||
            std::set<const Download*>(line.begin(), line.end()) != queued) {
            faults.push_back("the queue's line is not the queued downloads in queue order");
        }
        for (std::size_t at = 0; at < line.size(); ++at) {
            if (lists.place(*line[at]) != static_cast<std::int64_t>(at) + 1) {
                faults.push_back(line[at]->label() + " is not numbered by its place in line");
                break;
            }
        }
        std::set<const Download*> prioritized;
        for (const auto& download : manager.downloads_) {
            if (download->record().prioritized == true) {
                prioritized.insert(download.get());
            }
        }
        if (asSet(lists.prioritized_) != prioritized || lists.prioritized_.size() != prioritized.size()) {
            faults.push_back("the prioritized downloads are not those prioritized");
        }
        if (asSet(lists.naming_) != naming || lists.naming_.size() != naming.size()) {
            faults.push_back("the downloads holding names are not those not done or with a partial file");
        }
        if (lists.active_ != taken) {
            faults.push_back("the slots taken are " + std::to_string(lists.active_) + ", not " + std::to_string(taken));
        }
        return faults;
    }
    // Whether the changes of this turn still wait for their save.
    static bool saveDue(const DownloadManager& manager) { return manager.saver_.due(); }
    // What the end of a turn of the engine's thread does: the save its changes asked for goes to the store now.
    static void endTurn(DownloadManager& manager) {
        if (manager.saver_.due()) {
            manager.saver_.saveNow();
        }
    }
};

} // namespace RillvaneEngine
