/*
 * Checks the status menu's contents as plain data, without a widget or a running engine. A test
 * builds Facts from made-up downloads, passes them to items() and compares what comes back, either
 * as titles with "---" for a separator or field by field. The helpers add what the cases share, so
 * a table row states what is particular to it. Position counts throughout: the titles are compared
 * in order, and some checks pick an item by its index.
 */
#include "RillvaneUI/StatusMenu/StatusMenuItems.h"

#include <gtest/gtest.h>

namespace RillvaneUI {
namespace {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneEngine::DownloadView;
using RillvaneEngine::LimitedNetwork;
using StatusMenuItems::Action;
using Wait = DownloadState::Wait;

// Makes a download named after its id, such as file4.zip for 4. Without a size it has no pieces,
// and the menu shows the bare name. With a size it gets one piece from 0 to the size with done
// bytes marked, so size 1000 and done 500 read as 50%.
DownloadView download(std::int64_t id, DownloadState state, std::optional<std::int64_t> size = std::nullopt,
                      std::int64_t done = 0, double speed = 0) {
    DownloadRecord record(id, *System::Url::parse("https://example.com/file" + std::to_string(id) + ".zip"),
                          System::Url::file("/tmp/Downloads", true), std::nullopt,
                          System::Date(std::chrono::milliseconds(0)));
    record.name = "file" + std::to_string(id) + ".zip";
    record.state = state;
    record.size = size;
    if (size) {
        RillvaneCore::Piece piece;
        piece.start = 0;
        piece.end = *size;
        piece.setDone(done);
        record.pieces = RillvaneCore::PieceList({piece});
    }
    // The pieces go in twice, in the record and as the view's own list, so that both tell the same
    // progress.
    DownloadView view{record, speed, std::nullopt, 0, record.pieces, std::nullopt, std::nullopt, std::nullopt};
    return view;
}

// Leaves updatesConfigured at its default, so menus built from these facts have no line for
// checking for updates, and the fixed tail has none either.
StatusMenuItems::Facts facts(std::vector<DownloadView> downloads, std::optional<LimitedNetwork> limited = std::nullopt,
                             std::optional<std::string> waiting = std::nullopt) {
    StatusMenuItems::Facts made;
    made.downloads = std::move(downloads);
    made.limitedNetwork = limited;
    made.waitingVersion = std::move(waiting);
    return made;
}

// The fixed tail of the menu after the optional Pause All or Resume All.
const std::vector<std::string> tail{"---", "Settings…", "Welcome…", "About Rillvane", "---", "Quit Rillvane"};

// Puts the menu together in its order: the head, a separator, the two download commands, the
// middle, then the tail. The head is taken by value because it is extended in place and returned.
std::vector<std::string> expected(std::vector<std::string> head, std::vector<std::string> middle) {
    head.push_back("---");
    head.push_back("New Download…");
    head.push_back("Show Downloads");
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(StatusMenuItemsTest, TitlesFollowTheDownloadsAndTheUpdate) {
    struct Case {
        const char* name;
        StatusMenuItems::Facts facts;
        std::vector<std::string> titles;
    };
    std::vector<DownloadView> seven;
    // None of the seven has a size or a speed, so the head line ends after the count and the names
    // carry no percentage. The count says seven while the list stops at five.
    for (int i = 1; i <= 7; ++i) {
        seven.push_back(download(i, DownloadState::downloading()));
    }
    // Two of the rows turn on arithmetic. Speeds of 1500 and 500 add up to 2000 bytes a second,
    // shown as 2 kB/s, and 999 of 1000 bytes reads 99%, since the percentage is rounded down and
    // 100% is kept for a finished count. A held download with no limited network in the facts gets
    // the hotspot wording.
    const Case cases[] = {
        {"no downloads", facts({}), expected({"Nothing downloading"}, {})},
        {"one starting, no speed, no size", facts({download(1, DownloadState::starting())}),
         expected({"Downloading 1 file", "file1.zip"}, {"Pause All"})},
        {"speed is summed and shown",
         facts({download(1, DownloadState::downloading(), 1000, 500, 1500),
                download(2, DownloadState::downloading(), 1000, 999, 500)}),
         expected({"Downloading 2 files · 2 kB/s", "file1.zip — 50%", "file2.zip — 99%"}, {"Pause All"})},
        {"seven running, five listed", facts(seven),
         expected({"Downloading 7 files", "file1.zip", "file2.zip", "file3.zip", "file4.zip", "file5.zip"},
                  {"Pause All"})},
        {"verifying counts, offline does not",
         facts({download(1, DownloadState::verifying(), 10, 10), download(2, DownloadState::waiting(Wait::offline))}),
         expected({"Downloading 1 file", "file1.zip — 100%"}, {"Pause All"})},
        {"retrying counts", facts({download(1, DownloadState::waiting(Wait::retrying))}),
         expected({"Downloading 1 file", "file1.zip"}, {"Pause All"})},
        // Pause All pauses it, as the Downloads window's Pause All does.
        {"offline alone: not counted, but Pause All", facts({download(1, DownloadState::waiting(Wait::offline))}),
         expected({"Nothing downloading"}, {"Pause All"})},
        {"verifying alone: counted, but nothing to pause", facts({download(1, DownloadState::verifying(), 10, 10)}),
         expected({"Downloading 1 file", "file1.zip — 100%"}, {})},
        {"only paused", facts({download(1, DownloadState::paused())}),
         expected({"Nothing downloading"}, {"Resume All"})},
        {"paused and queued", facts({download(1, DownloadState::paused()), download(2, DownloadState::queued())}),
         expected({"Nothing downloading"}, {"Pause All"})},
        {"three on Low Data Mode",
         facts({download(1, DownloadState::waiting(Wait::limitedNetwork)),
                download(2, DownloadState::waiting(Wait::limitedNetwork)),
                download(3, DownloadState::waiting(Wait::limitedNetwork))},
               LimitedNetwork::lowDataMode),
         expected({"Nothing downloading", "3 downloads waiting: on a metered connection", "Download Anyway"}, {})},
        {"one held, no limited network any more", facts({download(1, DownloadState::waiting(Wait::limitedNetwork))}),
         expected({"Nothing downloading", "1 download waiting: on a hotspot", "Download Anyway"}, {})},
        {"an update after the held line",
         facts({download(1, DownloadState::waiting(Wait::limitedNetwork))}, LimitedNetwork::hotspot, "2.1"),
         expected(
             {"Nothing downloading", "1 download waiting: on a hotspot", "Download Anyway", "Update to Rillvane 2.1…"},
             {})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusMenuItems::titles(StatusMenuItems::items(c.facts)), c.titles) << c.name;
    }
}

TEST(StatusMenuItemsTest, ActionsKeysAndEnabledStates) {
    StatusMenuItems::Facts facts;
    // One running and one held download bring out both the list and the held lines. The ids 4 and
    // 9 differ from the positions in the menu, so the later check on the id can't pass by mixing
    // up the two.
    facts.downloads = {download(4, DownloadState::downloading()),
                       download(9, DownloadState::waiting(Wait::limitedNetwork))};
    // The two flags do different work: updatesConfigured puts the line for checking in the menu,
    // and canCheck just enables it.
    facts.updatesConfigured = true;
    facts.canCheck = false;
    const auto items = StatusMenuItems::items(facts);
    struct Expected {
        std::string title;
        Action action;
        bool enabled;
        std::optional<char> key;
    };
    const std::vector<Expected> table{
        {"Downloading 1 file", Action::none, false, std::nullopt},
        {"file4.zip", Action::showDownload, true, std::nullopt},
        {"1 download waiting: on a hotspot", Action::none, false, std::nullopt},
        {"Download Anyway", Action::downloadAnyway, true, std::nullopt},
        {"", Action::none, true, std::nullopt},
        {"New Download…", Action::newDownload, true, 'n'},
        {"Show Downloads", Action::showDownloads, true, std::nullopt},
        {"Pause All", Action::pauseAll, true, std::nullopt},
        {"", Action::none, true, std::nullopt},
        {"Settings…", Action::settings, true, ','},
        {"Welcome…", Action::welcome, true, std::nullopt},
        {"About Rillvane", Action::about, true, std::nullopt},
        {"Check for Updates…", Action::checkForUpdates, false, std::nullopt},
        {"", Action::none, true, std::nullopt},
        {"Quit Rillvane", Action::quit, true, 'q'},
    };
    // The sizes have to agree before the loop, which indexes both lists by the table's length.
    ASSERT_EQ(items.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(items[i].title, table[i].title) << i;
        EXPECT_EQ(items[i].action, table[i].action) << i;
        EXPECT_EQ(items[i].enabled, table[i].enabled) << i;
        EXPECT_EQ(items[i].key, table[i].key) << i;
        // An empty title in the table stands for a separator, so this also checks that no ordinary
        // item comes without a title.
        EXPECT_EQ(items[i].separator, table[i].title.empty()) << i;
    }
    EXPECT_EQ(items[1].download, 4);

    facts.canCheck = true;
    // Item 12, counted from 0, is "Check for Updates…" in the table above.
    EXPECT_TRUE(StatusMenuItems::items(facts)[12].enabled);
}

TEST(StatusMenuItemsTest, AnUnnamedDownloadTakesTheNameItsLinkSuggests) {
    DownloadView unnamed = download(1, DownloadState::downloading());
    // With the name gone, the title has to come from the link: the last part of the path with %20
    // decoded to a space and the query left off.
    unnamed.record.name.reset();
    unnamed.record.url = *System::Url::parse("https://example.com/path/report%20final.pdf?x=1");
    const auto items = StatusMenuItems::items(facts({unnamed}));
    EXPECT_EQ(items[1].title, "report final.pdf");
}

} // namespace
} // namespace RillvaneUI
