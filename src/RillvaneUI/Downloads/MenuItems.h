#pragma once

#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "RillvaneUI/MenuActions.h"

#include <cstdint>
#include <string>
#include <vector>

// The context menu of the Downloads list as values: which items show for the rows it concerns, their titles and
// the downloads each one acts on, in the order the calls go out. An item shows when some row's state allows what it
// does (DownloadRow::allowed), and acts on those rows only.
namespace RillvaneUI::MenuItems {

// The actions of the list's context menu are the application's menu actions: pause, resume, downloadNext,
// prioritize, open, showInFolder, copyLink, openLink, updateLink, removeFromList and moveToTrash, with separators.
using Command = MenuAction;

struct Item {
    Command command;
    std::string title;
    // The downloads acted on, in call order; for Move to Trash, the finished ones it removes.
    std::vector<std::int64_t> ids;
    bool checkable = false;
    bool checked = false;
    // Move to Trash: the files that go, in the rows' order.
    std::vector<System::Url> files;
    friend bool operator==(const Item&, const Item&) = default;
};

// The items for `rows`, given in the model's order; with no rows only a separator and "Remove from List".
std::vector<Item> items(const std::vector<DownloadRow>& rows);

// The rows that qualify for Download Next, in the order the calls go: those without a place first, then by place,
// largest first, so that the chosen queued downloads end at the head of the line in the order they had.
std::vector<std::int64_t> downloadNextOrder(const std::vector<DownloadRow>& rows);

} // namespace RillvaneUI::MenuItems
