#include "RillvaneEngine/DownloadQueue.h"

#include <algorithm>
#include <utility>

namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;

namespace {

bool comesFirst(const Download* a, const Download* b) {
    const bool aFirst = a->record().prioritized == true;
    const bool bFirst = b->record().prioritized == true;
    if (aFirst != bFirst) {
        return aFirst;
    }
    const std::int64_t aKey = a->record().queueKey();
    const std::int64_t bKey = b->record().queueKey();
    if (aKey != bKey) {
        return aKey < bKey;
    }
    return a->id() < b->id();
}

void shift(std::vector<Download*>& list, Download& download, bool from, bool to) {
    if (from == to) {
        return;
    }
    if (to) {
        list.push_back(&download);
        return;
    }
    // The order is nobody's: the last one takes the place of the one that goes, so that nothing after it moves (the
    // pump takes the queued ones from the front of a long list).
    auto found = std::ranges::find(list, &download);
    if (found != list.end()) {
        *found = list.back();
        list.pop_back();
    }
}

} // namespace

DownloadQueue::Places DownloadQueue::placesOf(const DownloadRecord& record) {
    const DownloadState& state = record.state;
    return Places{
        .running = state.which() == Case::starting || state.which() == Case::downloading,
        .queued = state.which() == Case::queued,
        .naming = !state.isDone() || record.partial.has_value(),
        .active = state.isActive(),
    };
}

void DownloadQueue::move(Download& download, Places from, Places to) {
    shift(running_, download, from.running, to.running);
    shift(queued_, download, from.queued, to.queued);
    shift(naming_, download, from.naming, to.naming);
    if (from.active != to.active) {
        active_ += to.active ? 1 : -1;
    }
}

void DownloadQueue::rebuild(const DownloadList& downloads) {
    running_.clear();
    queued_.clear();
    naming_.clear();
    active_ = 0;
    for (const auto& download : downloads) {
        add(*download);
    }
}

void DownloadQueue::add(Download& download) {
    move(download, Places{}, placesOf(download.record()));
}

void DownloadQueue::setState(Download& download, DownloadState state) {
    const Places from = placesOf(download.record());
    download.edit().state = std::move(state);
    move(download, from, placesOf(download.record()));
}

std::vector<Download*> DownloadQueue::inOrder() const {
    std::vector<Download*> ordered = queued_;
    std::ranges::sort(ordered, comesFirst);
    return ordered;
}

void DownloadQueue::fillSlots(std::int64_t simultaneous, const std::function<Download*(std::int64_t)>& find,
                              const std::function<void(Download&)>& begin) const {
    const std::int64_t active = active_;
    std::vector<std::int64_t> order;
    for (const Download* download : inOrder()) {
        order.push_back(download->id());
    }
    std::int64_t position = 0;
    for (std::int64_t id : order) {
        Download* download = find(id);
        // Beginning an earlier one may have changed this one; only a download still queued is begun.
        if (!download || download->record().state.which() != Case::queued) {
            continue;
        }
        const bool prioritized = download->record().prioritized == true;
        if (!(active + position < simultaneous || prioritized)) {
            break;
        }
        begin(*download);
        ++position;
    }
}

} // namespace RillvaneEngine
