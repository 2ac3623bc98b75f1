#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/LimitedNetwork.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace RillvaneEngine {

// What windows, menus and commands read of the engine: its downloads as values (`DownloadView`, `DownloadStamp`, the
// queue's ids), never as the live `Download`s, which are the engine's own, and the network as the engine sees it.
// Each call reads the manager's public read accessors as they stand, so it is as fresh as the engine; it holds only
// the manager, which outlives it, and is copied freely. Called on the manager's thread.
class DownloadViews {
public:
    explicit DownloadViews(const DownloadManager& manager) : manager_(&manager) {}

    // Every download, in the order added, each with its place in the queue.
    std::vector<DownloadView> all() const;
    // The views of the downloads whose record `which` picks, in the order added.
    std::vector<DownloadView> matching(const std::function<bool(const RillvaneCore::DownloadRecord&)>& which) const;
    // The same views as `all()`, one at a time, for a reader of a long list that keeps none of them.
    void forEach(const std::function<void(const DownloadView&)>& visit) const;
    // The view of the first download with that id; absent when there is none.
    std::optional<DownloadView> view(std::int64_t id) const;
    // The views of the downloads starting or downloading, in the order added, found without a walk of the list.
    std::vector<DownloadView> moving() const;
    // Every download's stamp, one at a time in the order added: what a reader that keeps views checks before it reads
    // one again. Handed over without a list or a function object, since a full read of a long list walks them all.
    template <class Visit> void forEachStamp(const Visit& visit) const {
        for (const auto& download : manager_->downloads()) {
            visit(download.stamp());
        }
    }
    // The ids of the queued downloads in queue order.
    std::vector<std::int64_t> queueOrder() const;
    // Whether a download has that id.
    bool contains(std::int64_t id) const { return manager_->download(id) != nullptr; }
    // How many downloads the list holds.
    std::size_t count() const { return manager_->downloads().size(); }

    bool online() const { return manager_->online(); }
    std::optional<LimitedNetwork> limitedNetwork() const { return manager_->limitedNetwork(); }

private:
    const DownloadManager* manager_;
};

} // namespace RillvaneEngine
