/*
 * Turns the manager's live downloads into values afresh on each call, keeping no cache between
 * calls. The readers of the whole list walk `downloads()` in its order, while `moving` and
 * `queueOrder` walk the shorter lists the manager hands out.
 */
#include "RillvaneEngine/DownloadViews.h"

namespace RillvaneEngine {

std::vector<DownloadView> DownloadViews::all() const {
    std::vector<DownloadView> made;
    made.reserve(count());
    for (const Download& download : manager_->downloads()) {
        made.push_back(manager_->view(download));
    }
    return made;
}

std::vector<DownloadView>
DownloadViews::matching(const std::function<bool(const RillvaneCore::DownloadRecord&)>& which) const {
    std::vector<DownloadView> made;
    for (const Download& download : manager_->downloads()) {
        // The filter reads the live record, so a view is copied only for a match; it must not
        // change the list being walked.
        if (which(download.record())) {
            made.push_back(manager_->view(download));
        }
    }
    return made;
}

void DownloadViews::forEach(const std::function<void(const DownloadView&)>& visit) const {
    for (const Download& download : manager_->downloads()) {
        // The view is a temporary that ends with this call, so a visitor must copy whatever it
        // keeps.
        visit(manager_->view(download));
    }
}

std::optional<DownloadView> DownloadViews::view(std::int64_t id) const {
    const Download* found = manager_->download(id);
    if (found == nullptr) {
        return std::nullopt;
    }
    return manager_->view(*found);
}

std::vector<DownloadView> DownloadViews::moving() const {
    std::vector<DownloadView> made;
    for (const Download* download : manager_->moving()) {
        made.push_back(manager_->view(*download));
    }
    return made;
}

std::vector<std::int64_t> DownloadViews::queueOrder() const {
    std::vector<std::int64_t> ids;
    for (const Download* download : manager_->queue()) {
        ids.push_back(download->id());
    }
    return ids;
}

} // namespace RillvaneEngine
