#include "RillvaneUI/Downloads/DownloadsModel.h"

#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneText/Format.h"
#include "System/Unicode.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace Rillvane {
namespace {

using RillvaneCore::DownloadState;
using Case = DownloadState::Case;

// Whether anything is at the path of the finished file; a path that can't be read counts as there.
bool fileGone(const System::Url& file) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file.filePath(), error);
    return status.type() == std::filesystem::file_type::not_found;
}

} // namespace

std::string_view DownloadFilters::rawValue(DownloadFilter filter) {
    switch (filter) {
    case DownloadFilter::all:
        return "All";
    case DownloadFilter::active:
        return "Active";
    case DownloadFilter::finished:
        return "Finished";
    case DownloadFilter::failed:
        return "Failed";
    }
    return "All";
}

std::optional<DownloadFilter> DownloadFilters::fromRawValue(std::string_view text) {
    for (DownloadFilter filter : allCases) {
        if (rawValue(filter) == text) {
            return filter;
        }
    }
    return std::nullopt;
}

std::optional<double> rowFraction(const RillvaneEngine::DownloadView& download) {
    const RillvaneCore::DownloadRecord& record = download.record;
    if (record.state.which() != Case::downloading) {
        return record.fraction();
    }
    // A negative size is no size, and live counts ahead of a wrong size must not run past the end of the bar.
    if (!record.size || *record.size < 0) {
        return std::nullopt;
    }
    if (*record.size == 0) {
        return 1.0;
    }
    const double fraction = static_cast<double>(download.livePieces.doneBytes()) / static_cast<double>(*record.size);
    return std::clamp(fraction, 0.0, 1.0);
}

DownloadRow DownloadRow::make(const RillvaneEngine::DownloadView& download,
                              const std::vector<RillvaneCore::Rule>& rules,
                              std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork) {
    const RillvaneCore::DownloadRecord& record = download.record;
    DownloadRow row;
    row.id = record.id;
    row.name = record.displayName();
    row.state = record.state;
    row.fraction = rowFraction(download);
    row.size = record.size;
    row.done = download.livePieces.doneBytes();
    row.connections = download.connections;
    row.resumable = record.resumable;
    row.pieces = download.livePieces;
    row.url = record.url;
    row.folder = record.folder;
    row.file = record.file;
    row.added = record.added;
    row.opensWebPage = record.opensWebPage.value_or(false);
    row.checksum = record.checksum;
    row.checksumResult = record.checksumResult;
    if (record.rule) {
        const auto found =
            std::ranges::find_if(rules, [&](const RillvaneCore::Rule& rule) { return rule.id == *record.rule; });
        if (found != rules.end()) {
            row.rule = *found;
        }
    }
    row.place = download.place;
    row.prioritized = record.prioritized.value_or(false);
    row.nothingToCheck = record.state.which() == Case::finished && record.checksum && !record.checksumResult &&
                         (!record.file || fileGone(*record.file));
    if (row.nothingToCheck) {
        // The finished line would say the file is being checked; no check is coming for a file that is gone.
        RillvaneEngine::DownloadView unchecked = download;
        unchecked.record.checksum.reset();
        row.status = Format::status(unchecked, limitedNetwork);
        if (!row.status.empty()) {
            row.status += Format::joiner;
        }
        row.status += std::string(record.checksum->algorithm.name()) + " not checked: the file is gone";
    } else {
        row.status = Format::status(download, limitedNetwork);
    }
    return row;
}

bool passes(const DownloadRow& row, DownloadFilter filter) {
    switch (filter) {
    case DownloadFilter::all:
        return true;
    case DownloadFilter::active:
        return !row.is(Case::finished) && !row.is(Case::failed);
    case DownloadFilter::finished:
        return row.is(Case::finished);
    case DownloadFilter::failed:
        return row.is(Case::failed);
    }
    return true;
}

bool matches(const DownloadRow& row, std::string_view search) {
    if (search.empty()) {
        return true;
    }
    return System::Unicode::lower(row.name).find(System::Unicode::lower(search)) != std::string::npos;
}

std::vector<const DownloadRow*> shownRows(const std::vector<DownloadRow>& rows, DownloadFilter filter,
                                          std::string_view search) {
    const std::string folded = search.empty() ? std::string() : System::Unicode::lower(search);
    std::vector<const DownloadRow*> shown;
    shown.reserve(rows.size());
    for (const DownloadRow& row : rows) {
        if (passes(row, filter) &&
            (folded.empty() || System::Unicode::lower(row.name).find(folded) != std::string::npos)) {
            shown.push_back(&row);
        }
    }
    return shown;
}

std::vector<DownloadRow> selectedRows(const std::vector<DownloadRow>& rows, const std::set<std::int64_t>& selection) {
    std::vector<DownloadRow> selected;
    if (selection.empty()) {
        return selected;
    }
    for (const DownloadRow& row : rows) {
        if (selection.contains(row.id)) {
            selected.push_back(row);
        }
    }
    return selected;
}

DownloadsModel::DownloadsModel(const RillvaneEngine::DownloadManager& manager, Rules rules)
    : manager_(manager), rulesSource_(std::move(rules)) {}

const DownloadRow* DownloadsModel::row(std::int64_t id) const {
    const auto found = std::ranges::find_if(rows_, [id](const DownloadRow& row) { return row.id == id; });
    return found == rows_.end() ? nullptr : &*found;
}

bool DownloadsModel::unchanged(const Made& made, const RillvaneEngine::Download& download,
                               std::optional<std::int64_t> place) const {
    if (made.place != place || made.connections != download.connections() || made.speed != download.speed() ||
        made.secondsLeft != download.secondsLeft() || made.revision != download.revision() ||
        made.id != download.id()) {
        return false;
    }
    // Without running transfers the live pieces are the record's, unchanged with its revision.
    return download.connections() == 0 || made.livePieces == download.livePieces();
}

bool DownloadsModel::recheck(const Made& made) {
    return made.awaitingCheck;
}

std::pair<DownloadRow, DownloadsModel::Made> DownloadsModel::make(const RillvaneEngine::Download& download,
                                                                  std::optional<std::int64_t> place) const {
    RillvaneEngine::DownloadView view = download.view(place);
    DownloadRow row = DownloadRow::make(view, rules_, limited_);
    const RillvaneCore::DownloadRecord& record = view.record;
    const bool awaitingCheck = record.checksum && !record.checksumResult && record.state.which() == Case::finished;
    Made made{.id = record.id,
              .revision = download.revision(),
              .awaitingCheck = awaitingCheck,
              .speed = view.speed,
              .secondsLeft = view.secondsLeft,
              .connections = view.connections,
              .livePieces = view.connections > 0 ? std::move(view.livePieces) : RillvaneCore::PieceList{},
              .place = view.place};
    return {std::move(row), std::move(made)};
}

void DownloadsModel::update() {
    if (rowsSubscribers_.count() == 0) {
        // Nobody shows the rows (no Downloads window was made): a list of thousands keeps none, and the next
        // follower's first update words them all.
        if (!order_.empty()) {
            rows_ = {};
            order_ = {};
            made_ = {};
        }
        return;
    }
    std::vector<RillvaneCore::Rule> rules = rulesSource_ ? rulesSource_() : std::vector<RillvaneCore::Rule>{};
    const auto limited = manager_.limitedNetwork();
    // Every row says what the rules and the network kind make of it: when they change, each is worded again.
    const bool rewordAll = rules != rules_ || limited != limited_;
    rules_ = std::move(rules);
    limited_ = limited;

    std::unordered_map<const RillvaneEngine::Download*, std::int64_t> places;
    std::int64_t place = 0;
    for (const RillvaneEngine::Download* queued : manager_.queue()) {
        places.emplace(queued, ++place);
    }
    const auto placeOf = [&](const RillvaneEngine::Download* download) {
        const auto found = places.find(download);
        return found == places.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
    };

    // Newest first.
    std::vector<const RillvaneEngine::Download*> order;
    order.reserve(order_.size());
    for (const RillvaneEngine::Download& download : manager_.downloads()) {
        order.push_back(&download);
    }
    std::reverse(order.begin(), order.end());

    Published published;
    rebuilt_ = 0;
    if (order == order_) {
        // The common case, a tick: the same downloads in the same order, each row made again only when its
        // download changed.
        for (std::size_t index = 0; index < order.size(); ++index) {
            const std::optional<std::int64_t> at = placeOf(order[index]);
            if (!rewordAll && unchanged(made_[index], *order[index], at) && !recheck(made_[index])) {
                continue;
            }
            ++rebuilt_;
            auto [row, made] = make(*order[index], at);
            made_[index] = std::move(made);
            if (!(row == rows_[index])) {
                published.changed.insert(row.id);
                rows_[index] = std::move(row);
            }
        }
    } else {
        published.reshaped = true;
        std::unordered_map<const RillvaneEngine::Download*, std::size_t> before;
        before.reserve(order_.size());
        for (std::size_t index = 0; index < order_.size(); ++index) {
            before.emplace(order_[index], index);
        }
        std::vector<DownloadRow> rows;
        std::vector<Made> made;
        rows.reserve(order.size());
        made.reserve(order.size());
        for (const RillvaneEngine::Download* download : order) {
            const std::optional<std::int64_t> at = placeOf(download);
            const auto found = before.find(download);
            if (found != before.end() && !rewordAll && unchanged(made_[found->second], *download, at) &&
                !recheck(made_[found->second])) {
                rows.push_back(std::move(rows_[found->second]));
                made.push_back(std::move(made_[found->second]));
                continue;
            }
            ++rebuilt_;
            auto [row, source] = make(*download, at);
            if (found == before.end() || !(row == rows_[found->second])) {
                published.changed.insert(row.id);
            }
            rows.push_back(std::move(row));
            made.push_back(std::move(source));
        }
        rows_ = std::move(rows);
        made_ = std::move(made);
        order_ = std::move(order);
    }
    if (published.reshaped || !published.changed.empty()) {
        rowsSubscribers_.send(published);
    }
}

void DownloadsModel::setSelection(std::set<std::int64_t> selection) {
    if (selection == selection_) {
        return;
    }
    selection_ = std::move(selection);
    selectionSubscribers_.send();
}

void DownloadsModel::setInspecting(bool inspecting) {
    if (inspecting == inspecting_) {
        return;
    }
    inspecting_ = inspecting;
    inspectingSubscribers_.send();
}

MarblethCore::Subscription DownloadsModel::onRows(std::function<void(const Published&)> published) {
    return rowsSubscribers_.add(std::move(published));
}

MarblethCore::Subscription DownloadsModel::onSelection(std::function<void()> changed) {
    return selectionSubscribers_.add(std::move(changed));
}

MarblethCore::Subscription DownloadsModel::onInspecting(std::function<void()> changed) {
    return inspectingSubscribers_.add(std::move(changed));
}

} // namespace Rillvane
