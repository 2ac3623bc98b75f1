#include "RillvaneUI/Downloads/MenuItems.h"

#include "RillvaneText/Format.h"

#include <algorithm>
#include <limits>

namespace Rillvane::MenuItems {
namespace {

using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

bool pausable(const DownloadRow& row) {
    return row.allowed().pause;
}

bool resumable(const DownloadRow& row) {
    const RillvaneCore::AllowedActions allowed = row.allowed();
    return allowed.resume || allowed.retry;
}

// A queued download already first in line, or going first anyway, has nowhere to move.
bool nextable(const DownloadRow& row) {
    return row.allowed().downloadNext && !(row.is(Case::queued) && (row.place == 1 || row.prioritized));
}

bool trashable(const DownloadRow& row) {
    return row.allowed().open;
}

template <class Fits> std::vector<std::int64_t> idsWhere(const std::vector<DownloadRow>& rows, Fits fits) {
    std::vector<std::int64_t> ids;
    for (const DownloadRow& row : rows) {
        if (fits(row)) {
            ids.push_back(row.id);
        }
    }
    return ids;
}

std::string resumeTitle(const std::vector<DownloadRow>& rows) {
    if (std::ranges::any_of(rows, [](const DownloadRow& row) { return row.is(Case::failed); })) {
        return "Try Again";
    }
    if (std::ranges::all_of(rows, [](const DownloadRow& row) { return row.waiting(Wait::limitedNetwork); })) {
        return "Download Anyway";
    }
    return "Resume";
}

Item item(Command command, std::string title, std::vector<std::int64_t> ids = {}) {
    return Item{command, std::move(title), std::move(ids), false, false, {}};
}

} // namespace

std::vector<std::int64_t> downloadNextOrder(const std::vector<DownloadRow>& rows) {
    std::vector<const DownloadRow*> chosen;
    for (const DownloadRow& row : rows) {
        if (nextable(row)) {
            chosen.push_back(&row);
        }
    }
    // A row without a place counts as further back than any place.
    const auto key = [](const DownloadRow* row) {
        return row->place.value_or(std::numeric_limits<std::int64_t>::max());
    };
    std::ranges::stable_sort(chosen, [&](const DownloadRow* a, const DownloadRow* b) { return key(a) > key(b); });
    std::vector<std::int64_t> ids;
    for (const DownloadRow* row : chosen) {
        ids.push_back(row->id);
    }
    return ids;
}

std::vector<Item> items(const std::vector<DownloadRow>& rows) {
    std::vector<Item> made;
    if (auto ids = idsWhere(rows, pausable); !ids.empty()) {
        made.push_back(item(Command::pause, "Pause", std::move(ids)));
    }
    if (auto ids = idsWhere(rows, resumable); !ids.empty()) {
        made.push_back(item(Command::resume, resumeTitle(rows), std::move(ids)));
    }
    if (auto ids = downloadNextOrder(rows); !ids.empty()) {
        made.push_back(item(Command::downloadNext, "Download Next", std::move(ids)));
    }
    if (rows.size() == 1) {
        const DownloadRow& row = rows.front();
        const RillvaneCore::AllowedActions allowed = row.allowed();
        if (allowed.prioritize) {
            Item prioritize = item(Command::prioritize, "Prioritize", {row.id});
            prioritize.checkable = true;
            prioritize.checked = row.prioritized;
            made.push_back(std::move(prioritize));
        }
        made.push_back(item(Command::separator, ""));
        if (trashable(row)) {
            made.push_back(item(Command::open, "Open", {row.id}));
        }
        made.push_back(item(Command::showInFinder, std::string(Format::showInFolder), {row.id}));
        made.push_back(item(Command::copyLink, "Copy Link", {row.id}));
        made.push_back(item(Command::openLink, "Open Link in Browser", {row.id}));
        if (allowed.updateLink) {
            made.push_back(item(Command::updateLink, "Update Link\u2026", {row.id}));
        }
    }
    made.push_back(item(Command::separator, ""));
    std::vector<std::int64_t> everyId;
    for (const DownloadRow& row : rows) {
        everyId.push_back(row.id);
    }
    made.push_back(item(Command::remove, "Remove from List", std::move(everyId)));
    if (std::ranges::any_of(rows, trashable)) {
        Item trash = item(Command::moveToTrash, "Move to Trash",
                          idsWhere(rows, [](const DownloadRow& row) { return row.is(Case::finished); }));
        for (const DownloadRow& row : rows) {
            if (trashable(row)) {
                trash.files.push_back(*row.file);
            }
        }
        made.push_back(std::move(trash));
    }
    return made;
}

} // namespace Rillvane::MenuItems
