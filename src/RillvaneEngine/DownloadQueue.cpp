/*
 * Sorts downloads into lists by what their records say, and keeps the queued ones in an ordered
 * line, so that callers needn't walk the whole download list. Changes of state, priority or order
 * go through the setters, which update record, lists and line together. The lists have no order of
 * their own and are sorted on request, while places in line are numbered only when asked for after
 * a change. fillSlots begins downloads from the front of the line, and faults checks the
 * bookkeeping against the records.
 */
#include "RillvaneEngine/DownloadQueue.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;

namespace {

// The flags tell whether the download belonged to the list before and whether it does now. Taking
// B out of A, B, C, D leaves A, D, C.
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

// Works on a copy, so a caller may change states, and with them the member list, while walking the
// result.
std::vector<Download*> inListOrder(std::vector<Download*> downloads) {
    std::ranges::sort(downloads, {}, [](const Download* download) { return download->listEntry().place; });
    return downloads;
}

} // namespace

DownloadQueue::Places DownloadQueue::placesOf(const DownloadRecord& record) {
    const DownloadState& state = record.state;
    return Places{
        .running = state.isRunning(),
        .queued = state.which() == Case::queued,
        .naming = record.holdsNameOrPartial(),
        .isActive = state.isActive(),
    };
}

// Built from the keys stored in the spot, not from the record: they are the ones the entry was
// inserted under, so it can still be found and erased after the record has changed.
DownloadQueue::InLine DownloadQueue::inLine(Download& download) {
    const Download::QueueSpot& spot = download.queueSpot();
    return InLine{.later = spot.later, .key = spot.key, .id = download.id(), .download = &download};
}

void DownloadQueue::move(Download& download, Places from, Places to) {
    shift(running_, download, from.running, to.running);
    shift(queued_, download, from.queued, to.queued);
    // Only entering or leaving the queue touches the line; a new key for one that stays queued is
    // the work of rekey.
    if (from.queued != to.queued) {
        if (to.queued) {
            download.queueSpot().later = download.record().prioritized != true;
            download.queueSpot().key = download.record().queueKey();
            line_.insert(inLine(download));
        } else {
            line_.erase(inLine(download));
            // Numbers in line start at 1, so 0 stands for no place.
            download.queueSpot().place = 0;
        }
        numbered_ = false;
        ++orderRevision_;
    }
    shift(naming_, download, from.naming, to.naming);
    shift(active_, download, from.isActive, to.isActive);
}

// Everything is emptied first because add only appends; the revision goes up even if the new list
// is empty.
void DownloadQueue::rebuild(const DownloadList& downloads) {
    running_.clear();
    queued_.clear();
    naming_.clear();
    prioritized_.clear();
    line_.clear();
    active_.clear();
    names_.clear();
    numbered_ = false;
    ++orderRevision_;
    for (const auto& download : downloads) {
        add(*download);
    }
}

// Counts as a move from no list at all, so it must run once per download: a second call would
// append it again to the lists it is in.
void DownloadQueue::add(Download& download) {
    download.queueSpot() = Download::QueueSpot{};
    move(download, Places{}, placesOf(download.record()));
    names_.add(download);
    if (download.record().prioritized == true) {
        prioritized_.push_back(&download);
    }
}

void DownloadQueue::setState(Download& download, DownloadState state) {
    // Taken before the write, as afterwards the record no longer tells which lists the download
    // has to leave.
    const Places from = placesOf(download.record());
    download.edit().state = std::move(state);
    move(download, from, placesOf(download.record()));
}

// Changes a key without changing the state, so write must leave the state alone. The old entry has
// to go before the spot takes its new keys, or inLine would look for an entry that isn't there.
// For a download that isn't queued only the record and the prioritized list change; move reads the
// keys when it joins the line.
void DownloadQueue::rekey(Download& download, bool queued, const std::function<void()>& write) {
    const DownloadRecord& before = download.record();
    const bool was = before.prioritized == true;
    if (queued) {
        line_.erase(inLine(download));
    }
    write();
    const DownloadRecord& after = download.record();
    const bool is = after.prioritized == true;
    if (was != is) {
        if (is) {
            prioritized_.push_back(&download);
        } else {
            std::erase(prioritized_, &download);
        }
    }
    if (queued) {
        download.queueSpot().later = !is;
        download.queueSpot().key = after.queueKey();
        line_.insert(inLine(download));
        numbered_ = false;
        ++orderRevision_;
    }
}

void DownloadQueue::setPrioritized(Download& download, bool on) {
    const bool queued = download.record().state.which() == Case::queued;
    rekey(download, queued, [&] {
        if (on) {
            download.edit().prioritized = true;
        } else {
            // Cleared rather than set to false; the comparisons with true treat both alike.
            download.edit().prioritized.reset();
        }
    });
}

void DownloadQueue::setQueueOrder(Download& download, std::int64_t order) {
    const bool queued = download.record().state.which() == Case::queued;
    rekey(download, queued, [&] { download.edit().queueOrder = order; });
}

std::vector<Download*> DownloadQueue::runningInListOrder() const {
    return inListOrder(running_);
}

std::vector<Download*> DownloadQueue::namingInListOrder() const {
    return inListOrder(naming_);
}

std::vector<Download*> DownloadQueue::inOrder() const {
    std::vector<Download*> ordered;
    ordered.reserve(line_.size());
    for (const InLine& entry : line_) {
        ordered.push_back(entry.download);
    }
    return ordered;
}

// One walk numbers the whole line, so asking for every download's place after a change costs a
// single pass rather than one per question.
void DownloadQueue::number() const {
    std::int64_t place = 0;
    for (const InLine& entry : line_) {
        entry.download->queueSpot().place = ++place;
    }
    numbered_ = true;
}

std::optional<std::int64_t> DownloadQueue::place(const Download& download) const {
    if (download.record().state.which() != Case::queued) {
        return std::nullopt;
    }
    if (!numbered_) {
        number();
    }
    return download.queueSpot().place;
}

// With 3 slots, 1 taken, and a prioritized P before A and B in line, P begins (1 < 3), then A (2 <
// 3), and B stops the walk (3 is not below 3). The slots taken are counted once, before the walk,
// as each download begun is added through position, even if it fails at once.
void DownloadQueue::fillSlots(std::int64_t simultaneous, const std::function<void(Download&)>& begin) const {
    const std::int64_t taken = activeCount();
    std::int64_t position = 0;
    // Each step looks up the next one after the last one seen, as the line stands after beginning that one.
    std::optional<InLine> last;
    while (true) {
        const auto next = last ? line_.upper_bound(*last) : line_.begin();
        if (next == line_.end()) {
            break;
        }
        // A copy, because beginning the download can erase its entry and leave the iterator
        // dangling; upper_bound finds the next one from the value alone.
        last = *next;
        Download& download = *next->download;
        // Prioritized ones begin even beyond the limit. They stand first in line, so the first
        // ordinary one refused means nobody behind it can begin either.
        if (!(taken + position < simultaneous || !next->later)) {
            break;
        }
        begin(download);
        ++position;
    }
}

// Works out from the records what each checked list should hold and returns a message for each
// mismatch, or nothing if all agree. Asking for places may number the line along the way.
std::vector<std::string> DownloadQueue::faults(const DownloadList& downloads) const {
    using RillvaneCore::DownloadState;
    std::vector<std::string> faults;
    std::set<const Download*> queued;
    std::set<const Download*> naming;
    std::set<const Download*> prioritized;
    std::set<const Download*> active;
    for (const auto& download : downloads) {
        const auto& state = download->record().state;
        if (state.which() == DownloadState::Case::queued) {
            queued.insert(download.get());
        }
        if (download->record().holdsNameOrPartial()) {
            naming.insert(download.get());
        }
        if (download->record().prioritized == true) {
            prioritized.insert(download.get());
        }
        if (state.isActive()) {
            active.insert(download.get());
        }
    }
    // Each list once each, and those of the downloads.
    const auto same = [](const std::vector<Download*>& list, const std::set<const Download*>& expected) {
        // The sizes are compared as well because a set hides repeats: A, A makes the same set as
        // A, but has size 2 instead of 1.
        return std::set<const Download*>(list.begin(), list.end()) == expected && list.size() == expected.size();
    };
    if (!same(queued_, queued)) {
        faults.emplace_back("the queued downloads are not those queued");
    }
    const auto keyOf = [](const Download* download) {
        return std::tuple(download->record().prioritized != true, download->record().queueKey(), download->id());
    };
    std::vector<const Download*> sorted(queued.begin(), queued.end());
    std::ranges::sort(sorted, [&](const Download* a, const Download* b) { return keyOf(a) < keyOf(b); });
    const std::vector<Download*> line = inOrder();
    // Keys are read from the records, so an entry still sorted under an outdated key shows up
    // here. The set comparison after it catches a different download with equal keys.
    const bool sameKeys = line.size() == sorted.size() && std::ranges::equal(line, sorted, {}, keyOf, keyOf);
    if (!sameKeys || std::set<const Download*>(line.begin(), line.end()) != queued) {
        faults.emplace_back("the queue's line is not the queued downloads in queue order");
    }
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (place(*line[at]) != static_cast<std::int64_t>(at) + 1) {
            faults.push_back(line[at]->label() + " is not numbered by its place in line");
            // The first wrong number is enough, as one slip could put all those behind it off too.
            break;
        }
    }
    if (!same(prioritized_, prioritized)) {
        faults.emplace_back("the prioritized downloads are not those prioritized");
    }
    if (!same(naming_, naming)) {
        faults.emplace_back("the downloads holding names are not those not done or with a partial file");
    }
    if (!same(active_, active)) {
        faults.emplace_back("the active downloads are not those taking a slot");
    }
    std::ranges::move(names_.faults(downloads), std::back_inserter(faults));
    return faults;
}

} // namespace RillvaneEngine
