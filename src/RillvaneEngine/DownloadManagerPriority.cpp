/*
 * Puts one download ahead of the others, either by a priority mark that lets the slot pump start
 * it even when the slots are full, or by a queue key below those of the other queued ones. Mark
 * and key are changed through the queue, which keeps its sorted line in step. Each command then
 * queues the download or just saves, and pumps so that the new order takes effect.
 */
#include "RillvaneCore/AllowedActions.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"

#include <algorithm>
#include <limits>

// Putting one download before the others: prioritizing it, or moving it to the head of the ordinary queue.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

void DownloadManager::prioritize(std::int64_t id, bool on) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    DownloadRecord& record = download->edit();
    if (!on) {
        if (record.prioritized != true) {
            return;
        }
        queue_.setPrioritized(*download, false);
        Log::downloads()([&] { return Download::label(id) + " isn't prioritized anymore"; });
        // Drops the measuring turn and has every downloading job measure afresh, with regrowth
        // allowed.
        remeasure(true);
        save();
        notifyChange();
        return;
    }

    if (!RillvaneCore::allowedActions(record).prioritize) {
        return;
    }
    // A copy: clearing one takes it off the list walked.
    for (Download* other : std::vector<Download*>(queue_.prioritized())) {
        if (other->record().prioritized == true) {
            queue_.setPrioritized(*other, false);
        }
    }
    // The others were cleared above, so this leaves one prioritized download.
    queue_.setPrioritized(*download, true);
    // Needed before the pump: on a limited network with waitOnHotspots, runPump sends each queued
    // download without this permission back to waiting.
    download->setAllowedOnLimitedNetwork(limitedNetwork_.has_value());
    Log::downloads()([&] { return Download::label(id) + " prioritized"; });
    for (Download* other : queue_.runningInListOrder()) {
        if (other == download || other->record().state.which() != Case::downloading) {
            continue;
        }
        other->job().yieldTo();
    }
    if (record.state.which() == Case::downloading) {
        download->job().lead();
    }
    if (record.state == DownloadState::waiting(Wait::limitedNetwork) || record.state.which() == Case::failed ||
        record.state.which() == Case::paused) {
        transition(*download, DownloadState::queued());
    } else {
        save();
    }
    pump();
    notifyChange();
}

void DownloadManager::downloadNext(std::int64_t id) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    DownloadRecord& record = download->edit();
    if (!RillvaneCore::allowedActions(record).downloadNext) {
        return;
    }
    std::optional<std::int64_t> smallest;
    for (const Download* other : queue_.queued()) {
        if (other != download) {
            smallest = smallest ? std::min(*smallest, other->record().queueKey()) : other->record().queueKey();
        }
    }
    // With other keys 5 and 8 and its own 8, it gets order 4; with its own 3 it is ahead already.
    // An equal key moves too, since the id would break the tie. At the lowest int64 there is
    // nothing below, so the key stays.
    if (smallest && *smallest <= record.queueKey() && *smallest > std::numeric_limits<std::int64_t>::min()) {
        queue_.setQueueOrder(*download, *smallest - 1);
    }
    Log::downloads()([&] { return Download::label(id) + " is next in line"; });
    if (record.state.which() == Case::paused) {
        download->setAllowedOnLimitedNetwork(limitedNetwork_.has_value());
        // Queued after the key is set, so it enters the line at its new place.
        transition(*download, DownloadState::queued());
    } else {
        save();
    }
    pump();
    notifyChange();
}

} // namespace RillvaneEngine
