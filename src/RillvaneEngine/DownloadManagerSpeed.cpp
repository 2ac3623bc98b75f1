#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"
#include "System/Numbers.h"

#include <algorithm>

// The tick: measuring each downloading download's speed and time left, and letting one download at a time try
// more connections.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using Case = RillvaneCore::DownloadState::Case;

using System::Numbers::saturatingAdd;

void DownloadManager::tick() {
    ticker_.reset();
    ++ticks_;
    const double now = ports_.scheduler().now();

    struct Sample {
        Download* download;
        DownloadJob::Measured measured;
    };
    std::vector<Sample> running;
    std::set<std::int64_t> ids;
    // The first prioritized one taking a slot, in list order, of the few the queue keeps.
    const Download* prioritized = nullptr;
    for (const Download* download : queue_.prioritized()) {
        if (download->record().state.isActive() &&
            (!prioritized || download->listEntry().place < prioritized->listEntry().place)) {
            prioritized = download;
        }
    }
    // Only the running downloads, in list order: the tick costs what runs, not the list's length.
    for (Download* download : queue_.runningInListOrder()) {
        const DownloadRecord& record = download->record();
        if (record.state.which() != Case::downloading) {
            continue;
        }
        const DownloadJob::Measured measured = download->job().measure(now);
        received_ = saturatingAdd(received_, measured.grown);
        running.push_back({download, measured});
        ids.insert(download->id());
    }

    if (ids != downloading_) {
        const bool regrow = std::ranges::any_of(downloading_, [&](std::int64_t id) { return !ids.contains(id); });
        remeasure(regrow);
        downloading_ = std::move(ids);
    }
    // Whether another download holds the measuring turn and may still use it.
    const auto measuresInstead = [this](const Download& download) {
        if (!measuring_ || *measuring_ == download.id()) {
            return false;
        }
        const Download* other = find(*measuring_);
        return other != nullptr && other->job().mayStillGrow();
    };
    for (const Sample& sample : running) {
        Download& download = *sample.download;
        if (download.job().adapt(sample.measured.live, now, received_, prioritized && prioritized != &download,
                                 measuresInstead(download))) {
            measuring_ = download.id();
        }
    }
    if (ticks_ % 4 == 0) {
        save();
    }
    notifyChange();
    updateTicker();
}

void DownloadManager::remeasure(bool regrow) {
    for (Download* download : queue_.running()) {
        if (download->record().state.which() == Case::downloading) {
            download->job().remeasure(regrow);
        }
    }
    measuring_.reset();
}

} // namespace RillvaneEngine
