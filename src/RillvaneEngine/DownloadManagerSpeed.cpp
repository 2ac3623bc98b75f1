#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"

#include <algorithm>
#include <limits>

// The tick: measuring each downloading download's speed and time left, and letting one download at a time try
// more connections.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::Piece;
using Case = RillvaneCore::DownloadState::Case;

namespace {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

} // namespace

std::int64_t DownloadManager::liveBytes(const Download& download) {
    const auto& pieces = download.record_->pieces;
    std::int64_t live = pieces.doneBytes();
    for (const auto& [key, active] : download.transfers_) {
        if (!active.offset) {
            continue;
        }
        auto index = DownloadJob::pieceAt(pieces, key);
        if (!index) {
            continue;
        }
        const Piece& piece = pieces[*index];
        __int128 done =
            std::max<__int128>(static_cast<__int128>(active.transfer->position()) - piece.start, piece.done);
        if (auto length = piece.length()) {
            done = std::min<__int128>(done, *length);
        }
        done = std::max<__int128>(done, 0);
        live = saturatingAdd(live, static_cast<std::int64_t>(std::min<__int128>(
                                       done - piece.done, std::numeric_limits<std::int64_t>::max())));
    }
    return live;
}

void DownloadManager::tick() {
    ticker_.reset();
    ++ticks_;
    const double now = scheduler_->now();

    struct Sample {
        Download* download;
        std::int64_t live;
    };
    std::vector<Sample> running;
    std::set<std::int64_t> ids;
    // The first prioritized one taking a slot, in list order, of the few the queue keeps.
    const Download* prioritized = nullptr;
    for (const Download* download : queue_.prioritized()) {
        if (download->record_->state.isActive() && (!prioritized || download->place_ < prioritized->place_)) {
            prioritized = download;
        }
    }
    // Only the running downloads, in list order: the tick costs what runs, not the list's length.
    for (Download* download : runningInOrder()) {
        const DownloadRecord& record = *download->record_;
        if (record.state.which() != Case::downloading) {
            continue;
        }
        const std::int64_t live = liveBytes(*download);
        received_ = saturatingAdd(received_, std::max<std::int64_t>(live - download->lastLive_.value_or(live), 0));
        download->lastLive_ = live;
        download->meter_.add(live, now);
        download->secondsLeft_ = record.size
                                     ? download->meter_.secondsLeft(std::max<std::int64_t>(*record.size - live, 0), now)
                                     : std::nullopt;
        running.push_back({download, live});
        ids.insert(download->id());
    }

    if (ids != downloading_) {
        const bool regrow = std::ranges::any_of(downloading_, [&](std::int64_t id) { return !ids.contains(id); });
        remeasure(regrow);
        downloading_ = std::move(ids);
    }
    for (const Sample& sample : running) {
        adapt(*sample.download, sample.live, now, prioritized);
    }
    if (ticks_ % 4 == 0) {
        save();
    }
    notifyChange();
    updateTicker();
}

void DownloadManager::remeasure(bool regrow) {
    for (Download* download : queue_.running()) {
        if (download->record_->state.which() == Case::downloading) {
            download->trial_.remeasure(regrow);
        }
    }
    measuring_.reset();
}

bool DownloadManager::measuresInstead(const Download& download) const {
    if (!measuring_ || *measuring_ == download.id()) {
        return false;
    }
    const Download* other = find(*measuring_);
    return other && other->record_->state.which() == Case::downloading && other->trial_.growing &&
           other->record_->resumable && !other->retry_;
}

void DownloadManager::adapt(Download& download, std::int64_t bytes, double at, const Download* prioritized) {
    const DownloadRecord& record = *download.record_;
    const TrialSample sample{
        .id = download.id(),
        .at = at,
        .bytes = bytes,
        .received = received_,
        .cap = std::min(config_.connections, download.connectionCap_),
        .connections = download.connections(),
        .accepted = static_cast<int>(std::ranges::count_if(
            download.transfers_, [](const auto& entry) { return entry.second.offset.has_value(); })),
        .resumable = record.resumable,
        .retryPending = download.retry_ != nullptr,
        .prioritized = record.prioritized == true,
        .otherPrioritized = prioritized && prioritized != &download,
        .otherMeasuring = measuresInstead(download),
    };
    const TrialStep step = download.trial_.adapt(sample, tunables_.adaptWindow, tunables_.adaptGain);
    if (step.takesTurn) {
        measuring_ = download.id();
    }
    if (step.line) {
        Log::transfers()([&] { return *step.line; });
    }
    switch (step.action) {
    case TrialStep::Action::none:
        break;
    case TrialStep::Action::fill:
        job_.fill(download);
        break;
    case TrialStep::Action::trim:
        job_.trim(download);
        break;
    }
}

} // namespace RillvaneEngine
