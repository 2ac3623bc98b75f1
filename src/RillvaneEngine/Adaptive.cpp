/*
 * Each tick samples the downloading downloads first, then restarts their measurements if the set
 * of them changed, and only then lets them adapt. Sampling adds new bytes to received_, the
 * running total against which adapt() sets one download's own rate. A trial lives in the Download
 * itself: its target, the previous target, the last rates and the open window. measuring_ holds
 * the id of the download whose turn it is, so that two trials don't disturb each other's figures.
 */
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"
#include "System/ByteCount.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The tick: measuring each downloading download's speed and time left, and letting one download at a time try
// more connections.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using Case = RillvaneCore::DownloadState::Case;

namespace {

// A rate written as a file size, truncated to whole bytes.
std::string size(double bytesPerSecond) {
    const double limited = std::clamp(bytesPerSecond, -9.0e18, 9.0e18);
    return System::ByteCount::file(static_cast<std::int64_t>(std::isnan(limited) ? 0 : limited));
}

// Only a sum too large is expected: an overflow in either direction gives the maximum.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

} // namespace

// Starts from the bytes recorded as done and adds, for each transfer whose offset is known, how
// far its position runs ahead of its piece's record. Transfers without an offset or a matching
// piece add nothing.
std::int64_t DownloadManager::liveBytes(const Download& download) {
    const auto& pieces = download.record().pieces;
    std::int64_t live = pieces.doneBytes();
    for (const auto& [key, active] : download.transfers) {
        if (!active.offset) {
            continue;
        }
        auto index = pieceAt(pieces, key);
        if (!index) {
            continue;
        }
        const Piece& piece = pieces[*index];
        // Worked in 128 bits so that the subtraction can't overflow. With a piece starting at
        // 1000, 500 long and 200 done, a position of 1350 gives 350 and adds 150; a position of
        // 1600 is held to 500 and adds 300. A position behind the record counts as the 200 already
        // done and adds 0.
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
    // Gathered in full before adapt() runs, so that received_ already holds this tick's bytes from
    // each running download. Adapting inside the loop would set a rate against a total that lacks
    // the later ones.
    std::vector<Sample> running;
    std::set<std::int64_t> ids;
    const Download* prioritized = nullptr;
    for (auto& download : downloads_) {
        const DownloadRecord& record = download->record();
        if (!prioritized && record.prioritized == true && record.state.isActive()) {
            prioritized = download.get();
        }
        if (record.state.which() != Case::downloading) {
            continue;
        }
        const std::int64_t live = liveBytes(*download);
        // The first sample has no predecessor and adds 0. After 900, a count of 1400 adds 500,
        // while a fall to 700 adds 0 and becomes the new base, so received_ never goes down.
        received_ = saturatingAdd(received_, std::max<std::int64_t>(live - download->lastLive.value_or(live), 0));
        download->lastLive = live;
        download->meter.add(live, now);
        download->secondsLeft() = record.size
                                      ? download->meter.secondsLeft(std::max<std::int64_t>(*record.size - live, 0), now)
                                      : std::nullopt;
        running.push_back({download.get(), live});
        ids.insert(download->id());
    }

    // A change in who is downloading changes the shares of the line, so open windows are dropped
    // before adapt() can use them. Going from {1, 2} to {2, 3} regrows, because 1 left and freed
    // speed; going from {1, 2} to {1, 2, 3} only restarts those still growing.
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

// Targets stay as they are; only the figures they were judged by are dropped. A download that had
// settled is left alone unless `regrow` sets it growing again.
void DownloadManager::remeasure(bool regrow) {
    for (auto& download : downloads_) {
        if (download->record().state.which() != Case::downloading) {
            continue;
        }
        if (regrow) {
            download->growing = true;
        }
        if (download->growing) {
            download->previousTarget.reset();
            download->lastRate.reset();
            download->lastTotalRate.reset();
            download->window.reset();
        }
    }
    measuring_.reset();
}

void DownloadManager::adapt(Download& download, std::int64_t bytes, double at, const Download* prioritized) {
    const DownloadRecord& record = download.record();
    if (!download.growing || !record.resumable || download.retry) {
        return;
    }
    if (prioritized && prioritized != &download) {
        return; // while a prioritized download is active, it alone adapts
    }
    const int cap = std::min(config_.connections, download.connectionCap);
    // At the cap with no earlier target there is nothing left to try. With one, a trial is still
    // open, as after going from 8 to 16 under a cap of 16, and must be measured before it can be
    // kept or undone.
    if (download.target >= cap && !download.previousTarget) {
        download.growing = false;
        return;
    }
    const int need = std::min(download.target, cap);
    if (download.connections() < need) {
        download.growing = false; // no more work to hand out, or the per-server limit was reached
        return;
    }
    if (measuring_ && *measuring_ != download.id()) {
        const Download* other = find(*measuring_);
        if (other && other->record().state.which() == Case::downloading && other->growing &&
            other->record().resumable && !other->retry) {
            return; // that one keeps the turn
        }
    }
    measuring_ = download.id();

    const auto accepted =
        std::ranges::count_if(download.transfers, [](const auto& entry) { return entry.second.offset.has_value(); });
    if (accepted < need) {
        download.window.reset(); // a window only runs while every connection it measures has been accepted
        return;
    }
    if (!download.window) {
        download.window = Download::Window{.time = at, .bytes = bytes, .total = received_};
        return;
    }
    const double elapsed = at - download.window->time;
    if (elapsed < adaptWindow) {
        return;
    }
    const double rate = static_cast<double>(bytes - download.window->bytes) / elapsed;
    const double totalRate = static_cast<double>(received_ - download.window->total) / elapsed;
    download.window.reset();

    if (download.previousTarget && download.lastRate && download.lastTotalRate) {
        const double othersNow = totalRate - rate;
        const double othersBefore = *download.lastTotalRate - *download.lastRate;
        const bool othersCount = othersBefore > 0.05 * *download.lastTotalRate;
        // Example with a gain of 0.1: before, this download had 4 MB/s of 10, so the others had 6.
        // Now it has 5 of 10, which beats 4.4, but the others' 5 is below 5.4, so the speed was
        // taken from them and the trial is undone. Others with 5% of the total or less are ignored
        // as too small to judge by.
        const bool tookSpeed = record.prioritized != true && othersCount && othersNow < (1 - adaptGain) * othersBefore;
        if (rate < (1 + adaptGain) * *download.lastRate || tookSpeed) {
            Log::transfers()([&] {
                std::string others;
                if (othersCount) {
                    others = ", the others " + size(othersNow) + "/s against " + size(othersBefore) + "/s";
                }
                return download.label() + ": " + std::to_string(download.target) + " connections " +
                       (tookSpeed ? "took speed from the other downloads " : "weren't faster ") + "(" + size(rate) +
                       "/s against " + size(*download.lastRate) + "/s with " +
                       std::to_string(*download.previousTarget) + others + "); back to " +
                       std::to_string(*download.previousTarget);
            });
            download.growing = false;
            download.target = *download.previousTarget;
            trim(download);
            return;
        }
    }
    if (download.target >= cap) {
        download.growing = false;
        return;
    }
    download.lastRate = rate;
    download.lastTotalRate = totalRate;
    download.previousTarget = download.target;
    // Doubled in 64 bits so that the product can't overflow, then held to the cap: under a cap of
    // 16, a target of 6 goes to 12 and then to 16.
    download.target = static_cast<int>(std::min<std::int64_t>(2 * static_cast<std::int64_t>(download.target), cap));
    Log::transfers()([&] {
        return download.label() + ": " + std::to_string(*download.previousTarget) + " connections at " + size(rate) +
               "/s; trying " + std::to_string(download.target);
    });
    fill(download);
}

} // namespace RillvaneEngine
