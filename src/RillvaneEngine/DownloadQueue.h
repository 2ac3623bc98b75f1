#pragma once

#include "RillvaneCore/DownloadState.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/NameIndex.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace RillvaneEngine {

// The engine's downloads as the queue and its slots see them: the running ones (starting or downloading), the queued
// ones, those holding a name (DownloadRecord::holdsNameOrPartial: what new names must avoid, also indexed by name)
// and those that take a slot (DownloadState::isActive). Every state a listed download takes is written here, which
// moves it between these lists, so they are the list's at every moment and the many commands and events that look for
// these few downloads never walk a long list of finished ones. A download's partial file changes only while it is not
// done, when it holds its name either way.
//
// The queued downloads are also kept in queue order, and the prioritized ones apart, so that neither a pump nor a
// reader of places sorts the queue: the order is a function of each queued download's keys (prioritized, queue key,
// id), which are written here too, and a download's place in line is numbered again only after the order changed.
class DownloadQueue {
public:
    using DownloadList = std::vector<std::unique_ptr<Download>>;

    // Its name index reads the changed downloads on `journal`.
    explicit DownloadQueue(ChangeJournal& journal) : names_(journal) {}

    // Sorts every download of the list afresh, after the list changed shape.
    void rebuild(const DownloadList& downloads);
    // Takes in a download new to the list.
    void add(Download& download);
    // The one way the state of a download in the list is written: the queue's part of the manager's `transition`,
    // which runs the rest of a state change.
    void setState(Download& download, RillvaneCore::DownloadState state);
    // The one way a listed download's order keys are written: whether it is prioritized (false clears it; either
    // way the record is opened for change) and its queue order.
    void setPrioritized(Download& download, bool on);
    void setQueueOrder(Download& download, std::int64_t order);

    // In no particular order.
    const std::vector<Download*>& running() const { return running_; }
    const std::vector<Download*>& queued() const { return queued_; }
    const std::vector<Download*>& naming() const { return naming_; }
    // The running and the name-holding ones in the order of the engine's list (their saver's places), for walks
    // whose order shows.
    std::vector<Download*> runningInListOrder() const;
    std::vector<Download*> namingInListOrder() const;
    // Those taking a slot (DownloadState::isActive).
    const std::vector<Download*>& active() const { return active_; }
    std::int64_t activeCount() const { return static_cast<std::int64_t>(active_.size()); }
    // The names and partial files the listed downloads hold, to look up.
    NameIndex& names() const { return names_; }
    // The downloads whose record says prioritized, in no particular order (most often one).
    const std::vector<Download*>& prioritized() const { return prioritized_; }

    // The queued downloads in queue order: prioritized first, then by queue key, then by id.
    std::vector<Download*> inOrder() const;
    // The 1-based place in line of a queued download; absent for one not queued. Numbers the whole queue again
    // only when its order changed since the last numbering.
    std::optional<std::int64_t> place(const Download& download) const;
    // Grows with every change of the queue's order, so that a reader can tell that places may have moved.
    std::uint64_t orderRevision() const { return orderRevision_; }
    // Begins the queued downloads in queue order while a slot is free: `simultaneous` slots less those taken when the
    // walk starts; a prioritized download begins regardless. Beginning one may change any other: the walk
    // goes on from the last one begun to the next still queued after it.
    void fillSlots(std::int64_t simultaneous, const std::function<void(Download&)>& begin) const;

    // What is wrong with the lists, compared with the downloads as they stand: the queued, prioritized,
    // name-holding and active downloads must be those of `downloads`, the name index theirs as their records stand,
    // and the line the queued downloads sorted afresh by their keys, each numbered by its place in it. Empty when all
    // agree; for consistency checks and debugging.
    std::vector<std::string> faults(const DownloadList& downloads) const;

private:
    // Which of the lists a download with this record belongs to.
    struct Places {
        bool running;
        bool queued;
        bool naming;
        bool isActive;
    };
    static Places placesOf(const RillvaneCore::DownloadRecord& record);
    void move(Download& download, Places from, Places to);

    // A queued download in queue order: prioritized first, then by queue key, then by id, then by the object (a
    // hand-edited list may repeat an id).
    struct InLine {
        bool later;
        std::int64_t key;
        std::int64_t id;
        Download* download;
        auto operator<=>(const InLine& other) const {
            if (auto order = std::tie(later, key, id) <=> std::tie(other.later, other.key, other.id); order != 0) {
                return order;
            }
            return std::compare_three_way{}(download, other.download);
        }
        bool operator==(const InLine&) const = default;
    };
    // Its place in `line_` by the keys last read, which is where it is while queued.
    static InLine inLine(Download& download);
    // Takes the download out of line and puts it back at its keys' place, while it is queued.
    void rekey(Download& download, bool queued, const std::function<void()>& write);
    void number() const;

    std::vector<Download*> running_;
    std::vector<Download*> queued_;
    std::vector<Download*> naming_;
    std::vector<Download*> prioritized_;
    std::vector<Download*> active_;
    // Reads the records changed since the last lookup, at the next one: a lookup changes no list.
    mutable NameIndex names_;
    std::set<InLine> line_; // the queued downloads, in queue order
    std::uint64_t orderRevision_ = 0;
    mutable bool numbered_ = false; // every queued download's place is that of its spot in `line_`
};

} // namespace RillvaneEngine
