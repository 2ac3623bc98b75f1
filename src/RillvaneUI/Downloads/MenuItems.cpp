/*
 * Builds the context menu for a selection as plain values, without touching the downloads. For
 * most commands items() collects the ids of the rows that MenuActions::fits accepts and adds an
 * item only when some are left. The order in which items are pushed is the order of the menu,
 * separators included.
 */
#include "RillvaneUI/Downloads/MenuItems.h"

#include <algorithm>
#include <limits>

namespace RillvaneUI::MenuItems {
namespace {

using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

template <class Fits> std::vector<std::int64_t> idsWhere(const std::vector<DownloadRow>& rows, Fits fits) {
    std::vector<std::int64_t> ids;
    for (const DownloadRow& row : rows) {
        if (fits(row)) {
            ids.push_back(row.id);
        }
    }
    return ids;
}

std::vector<std::int64_t> idsFitting(const std::vector<DownloadRow>& rows, Command command) {
    return idsWhere(rows, [command](const DownloadRow& row) { return MenuActions::fits(command, row); });
}

// The resume item's title, by the rows it resumes.
Command resumeTitled(const std::vector<DownloadRow>& rows) {
    // One failed row is enough for this title, so a failed row beside a paused one gives Try
    // Again. Download Anyway below needs every row to wait on the limited network. That test is
    // also true for no rows at all, but items() asks for a title only once some row fits resume.
    if (std::ranges::any_of(rows, [](const DownloadRow& row) { return row.is(Case::failed); })) {
        return Command::tryAgain;
    }
    if (std::ranges::all_of(rows, [](const DownloadRow& row) { return row.waiting(Wait::limitedNetwork); })) {
        return Command::downloadAnyway;
    }
    return Command::resume;
}

std::string title(Command command) {
    return std::string(MenuActions::find(command).title);
}

Item item(Command command, std::vector<std::int64_t> ids = {}, std::string titled = {}) {
    // An empty `titled` falls back to the command's own title.
    return Item{command, titled.empty() ? title(command) : std::move(titled), std::move(ids), false, false, {}};
}

} // namespace

std::vector<std::int64_t> downloadNextOrder(const std::vector<DownloadRow>& rows) {
    std::vector<const DownloadRow*> chosen;
    for (const DownloadRow& row : rows) {
        if (MenuActions::fits(Command::downloadNext, row)) {
            chosen.push_back(&row);
        }
    }
    // A row without a place counts as further back than any place.
    const auto key = [](const DownloadRow* row) {
        // The largest value puts rows without a place at the front of the descending sort below.
        return row->place.value_or(std::numeric_limits<std::int64_t>::max());
    };
    // Places 2, none and 5 go out as none, 5, 2: the download called last ends up first in line.
    // The sort is stable, so rows without a place keep the model's order among themselves.
    std::ranges::stable_sort(chosen, [&](const DownloadRow* a, const DownloadRow* b) { return key(a) > key(b); });
    std::vector<std::int64_t> ids;
    for (const DownloadRow* row : chosen) {
        ids.push_back(row->id);
    }
    return ids;
}

std::vector<Item> items(const std::vector<DownloadRow>& rows) {
    std::vector<Item> made;
    if (auto ids = idsFitting(rows, Command::pause); !ids.empty()) {
        made.push_back(item(Command::pause, std::move(ids)));
    }
    if (auto ids = idsFitting(rows, Command::resume); !ids.empty()) {
        made.push_back(item(Command::resume, std::move(ids), title(resumeTitled(rows))));
    }
    // The ids come from the sorted list, not from idsFitting, because here the order of the calls
    // decides the result.
    if (auto ids = downloadNextOrder(rows); !ids.empty()) {
        made.push_back(item(Command::downloadNext, std::move(ids)));
    }
    // These commands act on one download, so a larger selection doesn't get them.
    if (rows.size() == 1) {
        const DownloadRow& row = rows.front();
        if (MenuActions::fits(Command::prioritize, row)) {
            Item prioritize = item(Command::prioritize, {row.id});
            prioritize.checkable = true;
            prioritize.checked = row.prioritized;
            made.push_back(std::move(prioritize));
        }
        made.push_back(item(Command::separator));
        for (const Command each :
             {Command::open, Command::showInFolder, Command::copyLink, Command::openLink, Command::updateLink}) {
            if (MenuActions::fits(each, row)) {
                made.push_back(item(each, {row.id}));
            }
        }
    }
    made.push_back(item(Command::separator));
    // No state is tested: removing from the list takes every selected row.
    std::vector<std::int64_t> everyId;
    for (const DownloadRow& row : rows) {
        everyId.push_back(row.id);
    }
    made.push_back(item(Command::removeFromList, std::move(everyId)));
    // One fitting row is enough to show the item, yet its ids are those of all finished rows,
    // while `files` holds only the fitting rows' files. With two finished rows of which one fits,
    // there are 2 ids and 1 file, so the two lists must not be paired by index.
    if (!idsFitting(rows, Command::moveToTrash).empty()) {
        Item trash =
            item(Command::moveToTrash, idsWhere(rows, [](const DownloadRow& row) { return row.is(Case::finished); }));
        for (const DownloadRow& row : rows) {
            if (MenuActions::fits(Command::moveToTrash, row)) {
                // Reading the file relies on moveToTrash fitting only rows that have one.
                trash.files.push_back(*row.file);
            }
        }
        made.push_back(std::move(trash));
    }
    return made;
}

} // namespace RillvaneUI::MenuItems
