#pragma once

#include "RillvaneCore/DownloadState.h"
#include "RillvaneEngine/Download.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace RillvaneEngine {

// The engine's downloads as the queue and its slots see them: the running ones (starting or downloading), the queued
// ones, those holding a name (not done, or holding a partial file: what new names must avoid) and how many are
// active. Every state a listed download takes is written here, which moves it between these lists, so they are the
// list's at every moment and the many commands and events that look for these few downloads never walk a long list
// of finished ones. A download's partial file changes only while it is not done, when it holds its name either way.
class DownloadQueue {
public:
    using DownloadList = std::vector<std::unique_ptr<Download>>;

    // Sorts every download of the list afresh, after the list changed shape.
    void rebuild(const DownloadList& downloads);
    // Takes in a download new to the list.
    void add(Download& download);
    // The one way the state of a download in the list is written.
    void setState(Download& download, RillvaneCore::DownloadState state);

    // In no particular order.
    const std::vector<Download*>& running() const { return running_; }
    const std::vector<Download*>& queued() const { return queued_; }
    const std::vector<Download*>& naming() const { return naming_; }
    std::int64_t activeCount() const { return active_; }

    // The queued downloads in queue order: prioritized first, then by queue key, then by id.
    std::vector<Download*> inOrder() const;
    // Begins the queued downloads in queue order while a slot is free: `simultaneous` slots less the downloads active
    // when the walk starts; a prioritized download begins regardless. Beginning one may change any other, so each is
    // found again by id and begun only while it is still queued.
    void fillSlots(std::int64_t simultaneous, const std::function<Download*(std::int64_t)>& find,
                   const std::function<void(Download&)>& begin) const;

private:
    friend struct ManagerInternals; // for the invariant checks

    // Which of the lists a download with this record belongs to.
    struct Places {
        bool running;
        bool queued;
        bool naming;
        bool active;
    };
    static Places placesOf(const RillvaneCore::DownloadRecord& record);
    void move(Download& download, Places from, Places to);

    std::vector<Download*> running_;
    std::vector<Download*> queued_;
    std::vector<Download*> naming_;
    std::int64_t active_ = 0;
};

} // namespace RillvaneEngine
