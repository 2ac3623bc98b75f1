// The texts a user reads name what a Linux desktop has: the status lines, the tray menu, the Downloads window's
// commands, the Welcome rows, the settings footers, the About pane, the release notes and the command line's help.

#include "Downloads/RowsTesting.h"
#include "Marbleth/AboutPane.h"
#include "RillvaneShell/CLI.h"
#include "RillvaneShell/Releases.h"
#include "RillvaneText/Format.h"
#include "RillvaneUI/Downloads/ListState.h"
#include "RillvaneUI/Downloads/MenuItems.h"
#include "RillvaneUI/Downloads/RowActions.h"
#include "RillvaneUI/MainMenu/MainMenu.h"
#include "RillvaneUI/Settings/ConnectionsPane.h"
#include "RillvaneUI/Settings/FilesChoices.h"
#include "RillvaneUI/Settings/FilesPane.h"
#include "RillvaneUI/Settings/GeneralPane.h"
#include "RillvaneUI/Settings/RulesPane.h"
#include "RillvaneUI/Settings/SettingsView.h"
#include "RillvaneUI/StatusMenu/StatusMenuItems.h"
#include "RillvaneUI/Welcome/WelcomeContent.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace RillvaneUI {
namespace {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneEngine::DownloadView;
using RillvaneEngine::LimitedNetwork;
using Wait = DownloadState::Wait;

// A download of file.zip with the given state and no progress. The date is fixed, so texts made
// from it don't depend on when the test runs. The record is copied into the view, not moved,
// because its pieces are read later in the same list.
DownloadView view(DownloadState state) {
    DownloadRecord record(1, *System::Url::parse("https://example.com/file.zip"),
                          System::Url::file("/tmp/Downloads", true), std::nullopt,
                          System::Date(std::chrono::milliseconds(0)));
    record.name = "file.zip";
    record.state = std::move(state);
    return DownloadView{record, 0, std::nullopt, 0, record.pieces, std::nullopt, std::nullopt, std::nullopt};
}

// Two downloads wait, so the line takes its plural form, as in "2 downloads waiting: on a
// hotspot". It is the second title of the menu; at() throws if the menu is shorter, so a missing
// line fails the test instead of reading past the end.
std::string menuLine(LimitedNetwork limited) {
    StatusMenuItems::Facts facts;
    facts.downloads = {view(DownloadState::waiting(Wait::limitedNetwork)),
                       view(DownloadState::waiting(Wait::limitedNetwork))};
    facts.limitedNetwork = limited;
    return StatusMenuItems::titles(StatusMenuItems::items(facts)).at(1);
}

// A text with the place it is shown, which serves only to name the culprit when a check fails.
struct Text {
    std::string where;
    std::string text;
};

// Every status and menu text whose macOS wording names a Linux stand-in here, as the user reads it.
TEST(LinuxWordingTest, StatusAndMenuTextsNameTheLinuxStandIns) {
    const DownloadView waiting = view(DownloadState::waiting(Wait::limitedNetwork));
    // Paired with the expected list by position: a text added here needs its wording at the same
    // index there.
    const std::vector<Text> cases{
        {"status, metered", RillvaneText::Format::status(waiting, LimitedNetwork::lowDataMode)},
        {"status, hotspot", RillvaneText::Format::status(waiting, LimitedNetwork::hotspot)},
        {"tray menu, metered", menuLine(LimitedNetwork::lowDataMode)},
        {"tray menu, hotspot", menuLine(LimitedNetwork::hotspot)},
        {"row button", std::string(RowActions::button(RowsTesting::finishedWithFile(1))->help)},
        {"context menu", MenuItems::items({RowsTesting::finishedWithFile(1)}).at(2).title},
        {"empty list", std::string(ListState::noDownloadsText)},
        {"connections checkbox footer", ConnectionsPane::hotspotFooter},
        {"speed limit footer", ConnectionsPane::limitFooter},
        {"awake footer", GeneralPane::awakeFooter},
        {"backup footer", GeneralPane::backUpFooter},
        {"about tagline", SettingsView::aboutTexts().tagline},
        {"about requirements", SettingsView::aboutTexts().requirements},
    };
    // Written out in full, so any change of wording has to be made here as well. Only the Qt
    // version in the last one is computed, from the headers the test is built with.
    const std::vector<std::string> expected{
        "Waiting while on a metered connection",
        "Waiting while your computer is on a hotspot",
        "2 downloads waiting: on a metered connection",
        "2 downloads waiting: on a hotspot",
        "Show in Folder",
        "Show in Folder",
        "Press Ctrl+V to paste a link, drop one here, or select one anywhere and middle-click the tray icon.",
        "When your computer joins a hotspot or a metered connection, downloads already going or waiting their turn "
        "wait, so a big one doesn't use up a data plan. A download you add there starts as usual, and Download "
        "Anyway carries one on.",
        "For all downloads together, so the rest of your computer keeps some of the connection. In a terminal, "
        "`rillvane limit 5` sets 5 MB/s and `rillvane limit off` lifts it.",
        "Awake means the computer doesn't go to sleep on its own; the display still can, and closing the lid still "
        "puts it to sleep. Downloads that were going when you quit carry on when Rillvane starts.",
        "Saves your settings to a file, for a backup or another computer. In a terminal, `rillvane export` and "
        "`rillvane import` do the same.",
        "A download manager for Linux.",
        "Requires Linux with Qt " + std::to_string(QT_VERSION_MAJOR) + "." + std::to_string(QT_VERSION_MINOR) +
            " or later",
    };
    // Has to stop the test on a mismatch, since the loop indexes the expected list by the length
    // of the other.
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].text, expected[i]) << cases[i].where;
    }
}

// Words that name macOS things, which no text shown on Linux may hold. "Mac" is matched as a word, so "machine"
// stays allowed.
bool namesMacThing(const std::string& text) {
    // Matched anywhere in the text and with case: "Terminal" is refused while "in a terminal"
    // passes, and a longer word such as "Zoomed" is caught too.
    for (const char* word : {"\u2318", "Finder", "menu bar", "Services", "Low Data Mode", "iPhone", "Terminal", "macOS",
                             "Macintosh", "Control-click", "Dock", "Safari", "Zero KB", "Hide Rillvane", "Zoom"}) {
        if (text.find(word) != std::string::npos) {
            return true;
        }
    }
    // Goes on from one character past each hit, so a harmless word doesn't end the search: in
    // "Machine or Mac" the first hit fails because an h follows, and the second one counts.
    for (std::size_t at = text.find("Mac"); at != std::string::npos; at = text.find("Mac", at + 1)) {
        // The start of the text counts as a word start and is tested first, so the index never
        // goes below 0. The cast matters because isalpha is undefined for negative values, which
        // the bytes of UTF-8 characters can be where char is signed.
        const bool wordStart = at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]));
        // The end of the text ends a word too: in "my Mac" the hit is at 3, and 3 + 3 reaches the
        // size of 6. A letter after it doesn't, so "Macs" passes.
        const bool wordEnd = at + 3 >= text.size() || !std::isalpha(static_cast<unsigned char>(text[at + 3]));
        if (wordStart && wordEnd) {
            return true;
        }
    }
    return false;
}

// Gathers the texts from all these sources first and checks them in one loop at the end. The
// sources are listed by hand, so a new text is covered only once it is added here.
TEST(LinuxWordingTest, NoTextShownNamesAMacThing) {
    std::vector<Text> texts;
    auto add = [&](std::string where, std::string text) { texts.push_back({std::move(where), std::move(text)}); };

    for (const DownloadState& state : RowsTesting::everyState()) {
        // No limited network, then each of the two kinds: with 12 states that makes 36 status
        // lines.
        for (const auto limited : {std::optional<LimitedNetwork>{}, std::optional(LimitedNetwork::hotspot),
                                   std::optional(LimitedNetwork::lowDataMode)}) {
            add("status", RillvaneText::Format::status(view(state), limited));
        }
        // A finished download is selected beside the one in the state under test, so the menu is
        // built for a mixed selection.
        std::vector<DownloadRow> rows{RowsTesting::row(1, state), RowsTesting::finishedWithFile(2)};
        for (const MenuItems::Item& item : MenuItems::items(rows)) {
            add("context menu", item.title);
        }
        // Not every row need have a button, and only the row with the state under test is asked.
        if (const auto button = RowActions::button(rows.front())) {
            add("row button", std::string(button->help));
        }
    }
    for (const auto limited : {LimitedNetwork::hotspot, LimitedNetwork::lowDataMode}) {
        StatusMenuItems::Facts facts;
        // One download going and one held back, with a version waiting as well, so the menu is
        // filled from several facts at once.
        facts.downloads = {view(DownloadState::downloading()), view(DownloadState::waiting(Wait::limitedNetwork))};
        facts.limitedNetwork = limited;
        facts.waitingVersion = "9.9";
        for (const std::string& title : StatusMenuItems::titles(StatusMenuItems::items(facts))) {
            add("tray menu", title);
        }
    }
    for (const MainMenu::Menu& menu : MainMenu::menus()) {
        add("main menu", menu.title);
        for (const MainMenu::Item& item : menu.items) {
            add("main menu", item.title);
        }
    }
    add("empty list", std::string(ListState::noDownloadsTitle));
    add("empty list", std::string(ListState::noDownloadsText));
    add("empty list", std::string(ListState::noDownloadsTextWithoutTray));
    // The rows for a desktop without a tray. Only their details are added; the loop below, which
    // leaves the last argument at its default, takes titles and buttons too.
    for (const WelcomeContent::Row& row :
         WelcomeContent::rows(System::Url::file("/home/someone/Downloads", true), false)) {
        add("welcome without a tray", row.detail);
    }
    for (const WelcomeContent::Row& row : WelcomeContent::rows(System::Url::file("/home/someone/Downloads", true))) {
        add("welcome", row.title);
        add("welcome", row.detail);
        add("welcome", row.buttonTitle);
    }
    // Settings texts that are plain constants and need no pane to be built.
    for (const char* footer :
         {ConnectionsPane::connectionsFooter, ConnectionsPane::limitFooter, ConnectionsPane::hotspotFooter,
          GeneralPane::awakeFooter, GeneralPane::backUpFooter, FilesPane::folderFooter, FilesPane::namingFooter,
          RulesPane::emptyText, RulesPane::footer}) {
        add("settings footer", footer);
    }
    for (const FilesChoices::NamingRow& row : FilesChoices::namingRows()) {
        add("naming style", row.names.value_or(""));
    }
    const Marbleth::AboutTexts about = SettingsView::aboutTexts();
    add("about", about.tagline);
    add("about", about.requirements);
    add("about", Marbleth::AboutText::troubleshootingFooter("Rillvane", about));
    add("about", Marbleth::AboutText::updatesFooter("Rillvane"));
    // The releases want a callback that opens a settings pane; only their texts are read, so one
    // that does nothing will do.
    for (const Marbleth::WhatsNew::Release& release :
         RillvaneShell::Releases::all([](RillvaneShell::SettingsPane) {})) {
        for (const Marbleth::WhatsNew::Feature& feature : release.features) {
            add("release " + release.version, feature.title);
            add("release " + release.version, feature.detail);
        }
    }
    add("command-line help", RillvaneShell::CLI::usage());

    // An expectation rather than an assertion, so one run reports every offending text with its
    // place.
    for (const Text& text : texts) {
        EXPECT_FALSE(namesMacThing(text.text)) << text.where << ": " << text.text;
    }
}

} // namespace
} // namespace RillvaneUI
