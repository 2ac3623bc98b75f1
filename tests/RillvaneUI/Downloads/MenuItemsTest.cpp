// The context menu's items by the rows it concerns.

#include "RillvaneUI/Downloads/MenuItems.h"

#include "RowsTesting.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace RowsTesting;
namespace MenuItems = RillvaneUI::MenuItems;
using Command = MenuItems::Command;

namespace {

// The titles, "---" for a separator and "[x] " before a checked toggle.
std::vector<std::string> titles(const std::vector<RillvaneUI::DownloadRow>& rows) {
    std::vector<std::string> made;
    for (const MenuItems::Item& item : MenuItems::items(rows)) {
        // The separator is tested for first, so nothing else of a separator item reaches the list.
        // The mark goes in front of the title, so a checked Prioritize reads "[x] Prioritize" and
        // a comparison of titles covers the check mark too.
        made.push_back(item.command == Command::separator ? "---" : (item.checked ? "[x] " : "") + item.title);
    }
    return made;
}

// Returns a reference into the vector passed in, so that vector must outlive the use of the
// result. The first item with the command wins; a missing one throws, which fails the test instead
// of reading an item that isn't there.
const MenuItems::Item& find(const std::vector<MenuItems::Item>& items, Command command) {
    for (const MenuItems::Item& item : items) {
        if (item.command == command) {
            return item;
        }
    }
    throw std::runtime_error("no such item");
}

using Titles = std::vector<std::string>;
// The shared end of the menus for one unfinished row. It starts with its own separator, so the
// state's own commands can simply be put in front. A finished row has a different end, with Open
// and Move to Trash, and is written out in full in its case.
const Titles oneRowEnd = {"---", "Show in Folder",  "Copy Link", "Open Link in Browser", "Update Link\u2026",
                          "---", "Remove from List"};

// The head is taken by value and grown, so oneRowEnd stays as it is for the next case. With
// {"Pause", "Prioritize"} in front of its 7 titles the menu has 9.
Titles with(Titles head, const Titles& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The whole list of titles is compared, so an item too many, one missing, a wrong order or a lost
// separator fails the case just as a wrong title does.
TEST(MenuItemsTest, ItemsBySelection) {
    struct Case {
        const char* what;
        std::vector<RillvaneUI::DownloadRow> rows;
        Titles titles;
    };
    // The cases fix how rows combine. Download Next is there for a queued row at place 3 but not
    // at place 1 or when prioritized. With several rows Prioritize and the link items go. A failed
    // row turns Resume into Try Again even beside a paused one, while Download Anyway gives way to
    // Resume once a paused row joins. The separator stays even with nothing above it, as for a
    // finished row or no rows.
    const std::vector<Case> cases = {
        {"one finished row with a file",
         {finishedWithFile(1)},
         {"---", "Open", "Show in Folder", "Copy Link", "Open Link in Browser", "---", "Remove from List",
          "Move to Trash"}},
        {"one downloading row", {row(1, DownloadState::downloading())}, with({"Pause", "Prioritize"}, oneRowEnd)},
        {"one queued row at place 3", {queuedAt(1, 3)}, with({"Pause", "Download Next", "Prioritize"}, oneRowEnd)},
        {"one queued row at place 1", {queuedAt(1, 1)}, with({"Pause", "Prioritize"}, oneRowEnd)},
        {"one prioritized queued row", {queuedAt(1, 1, true)}, with({"Pause", "[x] Prioritize"}, oneRowEnd)},
        // The engine pauses a download waiting for any reason, and queues one waiting for a fresh link again.
        {"one row waiting for a fresh link",
         {row(1, DownloadState::waiting(Wait::linkExpired))},
         with({"Pause", "Resume"}, oneRowEnd)},
        {"one row offline",
         {row(1, DownloadState::waiting(Wait::offline))},
         with({"Pause", "Resume", "Prioritize"}, oneRowEnd)},
        {"one row on a limited network",
         {row(1, DownloadState::waiting(Wait::limitedNetwork))},
         with({"Pause", "Download Anyway", "Prioritize"}, oneRowEnd)},
        {"one failed row", {row(1, DownloadState::failed("x"))}, with({"Try Again", "Prioritize"}, oneRowEnd)},
        {"one paused row",
         {row(1, DownloadState::paused())},
         with({"Resume", "Download Next", "Prioritize"}, oneRowEnd)},
        {"two on a limited network",
         {row(1, DownloadState::waiting(Wait::limitedNetwork)), row(2, DownloadState::waiting(Wait::limitedNetwork))},
         {"Pause", "Download Anyway", "---", "Remove from List"}},
        {"a limited-network row and a paused one",
         {row(1, DownloadState::waiting(Wait::limitedNetwork)), row(2, DownloadState::paused())},
         {"Pause", "Resume", "Download Next", "---", "Remove from List"}},
        {"a failed and a paused row",
         {row(1, DownloadState::failed("x")), row(2, DownloadState::paused())},
         {"Try Again", "Download Next", "---", "Remove from List"}},
        {"several with a finished file",
         {row(1, DownloadState::downloading()), finishedWithFile(2)},
         {"Pause", "---", "Remove from List", "Move to Trash"}},
        {"no rows", {}, {"---", "Remove from List"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(titles(c.rows), c.titles);
    }
}

TEST(MenuItemsTest, EachItemActsOnTheRowsItFitsInOrder) {
    // One row for each kind of treatment: failed, downloading, paused, finished with a file and
    // finished without one. The ids rise in row order, so the lists expected below also show that
    // the order of the rows is kept.
    const std::vector<RillvaneUI::DownloadRow> rows = {
        row(1, DownloadState::failed("x")), row(2, DownloadState::downloading()), row(3, DownloadState::paused()),
        finishedWithFile(4), row(5, DownloadState::finished())};
    // Kept in a variable because find returns references into it, and the trash item is read over
    // more than one statement.
    const auto items = MenuItems::items(rows);
    EXPECT_EQ(find(items, Command::pause).ids, (std::vector<std::int64_t>{2}));
    // One command serves failed and paused rows alike; just its title changes, to Try Again here
    // because row 1 has failed.
    EXPECT_EQ(find(items, Command::resume).ids, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(find(items, Command::resume).title, "Try Again");
    EXPECT_EQ(find(items, Command::removeFromList).ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    // Only finished ones go: the file there is, and every finished row leaves the list.
    const MenuItems::Item& trash = find(items, Command::moveToTrash);
    EXPECT_EQ(trash.ids, (std::vector<std::int64_t>{4, 5}));
    // Row 5 is finished but has no file, so it is among the ids and adds nothing to the files: 2
    // ids, 1 file. The two lists can't be paired by index.
    EXPECT_EQ(trash.files, (std::vector<System::Url>{*finishedWithFile(4).file}));
}

TEST(MenuItemsTest, DownloadNextPutsTheChosenQueuedOnesFirstInTheirOrderAndPausedOnesBehind) {
    // A paused A, a queued download at place 5, a paused B and one at place 3: A, B, then 5, then 3.
    const std::vector<RillvaneUI::DownloadRow> rows = {row(10, DownloadState::paused()),
                                                       queuedAt(11, 5),
                                                       row(12, DownloadState::paused()),
                                                       queuedAt(13, 3),
                                                       queuedAt(14, 1),
                                                       queuedAt(15, 2, true),
                                                       queuedAt(16, std::nullopt)};
    // First in line and prioritized ones never qualify; a queued one without a place does, with the paused ones.
    EXPECT_EQ(MenuItems::downloadNextOrder(rows), (std::vector<std::int64_t>{10, 12, 16, 11, 13}));
    // The menu item must carry the same ids in the same order as downloadNextOrder: the rows
    // without a place, 10, 12 and 16, then 11 and 13, with 14 and 15 left out.
    EXPECT_EQ(find(MenuItems::items(rows), Command::downloadNext).ids, MenuItems::downloadNextOrder(rows));
}

} // namespace
