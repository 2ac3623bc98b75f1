/*
 * Gathers the outcomes of a fixed group of downloads and sums them up in one notification.
 * `finished` and `failed` record an end for each id in `ends_`, `retrying` takes failures back,
 * and `content` builds the text afresh from whatever is there at the time. It can therefore be
 * called at any stage, with `ended` deciding between the progress wording and the final one.
 */
#include "RillvaneLinux/NotificationSeries.h"

#include <algorithm>
#include <set>
#include <utility>

namespace RillvaneLinux {
namespace {

std::string downloads(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " download" : " downloads");
}

// The failures named one a line, at most three, then how many more there are.
std::string failures(const std::vector<std::string>& lines) {
    constexpr std::size_t shown = 3;
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < shown; ++i) {
        text += (text.empty() ? "" : "\n") + lines[i];
    }
    // Five failures give three lines and then "and 2 more".
    if (lines.size() > shown) {
        text += "\nand " + std::to_string(lines.size() - shown) + " more";
    }
    return text;
}

} // namespace

NotificationSeries::NotificationSeries(std::vector<std::int64_t> ids) : ids_(std::move(ids)) {}

bool NotificationSeries::holds(std::int64_t id) const {
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

void NotificationSeries::finished(const RillvaneCore::DownloadRecord& record) {
    // Replaces any earlier end for the same id, so a download that failed and then finished counts
    // once, as finished.
    ends_[record.id] = End{true, record.displayName(), {}, record.folder.lastPathComponent(), record.file};
    lastFinished_ = record.id;
}

void NotificationSeries::failed(const RillvaneCore::DownloadRecord& record, const std::string& reason) {
    ends_[record.id] = End{false, record.displayName(), reason, {}, std::nullopt};
}

void NotificationSeries::retrying(const std::vector<std::int64_t>& ids) {
    for (std::int64_t id : ids) {
        // Only failures are taken back; a finished download keeps its end. After an erase `ended`
        // is false until that download ends again.
        if (auto found = ends_.find(id); found != ends_.end() && !found->second.finished) {
            ends_.erase(found);
        }
    }
}

bool NotificationSeries::ended() const {
    // Compares sizes only, so it relies on the ids being distinct and on ends being recorded just
    // for ids the series holds.
    return ends_.size() == ids_.size();
}

NotificationContent NotificationSeries::content() const {
    std::size_t finishedCount = 0;
    std::set<std::string> folders;
    std::vector<std::string> failureLines;
    std::vector<std::int64_t> retry;
    // In the series' own order, so the lines read as the list does.
    for (std::int64_t id : ids_) {
        const auto found = ends_.find(id);
        if (found == ends_.end()) {
            continue;
        }
        const End& end = found->second;
        if (end.finished) {
            ++finishedCount;
            folders.insert(end.folder);
        } else {
            failureLines.push_back(end.name + ": " + end.reason);
            retry.push_back(id);
        }
    }
    const std::size_t failedCount = failureLines.size();
    NotificationContent made;
    // With three ids, one finished, one failed and one still running, the title is "1 of 3
    // downloads finished, 1 failed"; once the last finishes it is "2 downloads finished, 1
    // failed".
    if (!ended()) {
        made.title = std::to_string(finishedCount) + " of " + downloads(ids_.size()) + " finished";
        if (failedCount > 0) {
            made.title += ", " + std::to_string(failedCount) + " failed";
        }
    } else if (failedCount == 0) {
        made.title = downloads(finishedCount) + " finished";
    } else if (finishedCount == 0) {
        made.title = downloads(failedCount) + " failed";
    } else {
        made.title = downloads(finishedCount) + " finished, " + std::to_string(failedCount) + " failed";
    }
    // Failures take the body over from the folders, and while nothing has ended the body stays
    // empty.
    if (failedCount > 0) {
        made.body = failures(failureLines);
        // A click shows the first failure's row, where its reason and its button are.
        made.row = retry.front();
    } else if (folders.size() == 1) {
        made.body = "Downloaded to " + *folders.begin() + ".";
    } else if (!folders.empty()) {
        made.body = "Downloaded to " + std::to_string(folders.size()) + " folders.";
    }
    if (lastFinished_) {
        // The entry is looked up again because a later failure of the same id may have replaced
        // it, and then no file is offered.
        if (const auto found = ends_.find(*lastFinished_); found != ends_.end() && found->second.finished) {
            made.file = found->second.file;
        }
    }
    // Moved only now, since `retry.front()` is read above.
    made.retry = std::move(retry);
    return made;
}

} // namespace RillvaneLinux
