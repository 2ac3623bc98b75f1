// What a row shows and does, and the toolbar and overlay of the list, by state.

#include "RillvaneUI/Downloads/RowActions.h"

#include "RillvaneUI/Downloads/ListState.h"
#include "RowsTesting.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace RowsTesting;
namespace RowActions = RillvaneUI::RowActions;
namespace ListState = RillvaneUI::ListState;
using Action = RowActions::Action;
using Bar = RowActions::Bar;
using Toggle = RowActions::Toggle;

namespace {

// A row with the two answers expected for it. An empty button means the row shows none, which is
// not the same as a toggle of nothing: a finished row with a file has a button and no toggle.
struct StateCase {
    RillvaneUI::DownloadRow row;
    std::optional<RowActions::Button> button;
    Toggle toggle;
};

TEST(RowActionsTest, OneButtonAndOneSpaceBarActionByState) {
    RillvaneUI::DownloadRow webPage = row(1, DownloadState::failed("A web page."));
    // The state is failed, as in the "It broke." case below, yet this flag alone changes the
    // button from Try Again to Open in Browser. The toggle stays resume in both.
    webPage.opensWebPage = true;
    // The button and the space bar are decided apart. A row with an expired link offers Update
    // Link but toggles nothing, as resuming needs the new link first. The kinds of waiting differ
    // as well: offline and retrying rows can be paused, while one on a limited network is resumed.
    // Verifying and finishing rows have neither.
    const std::vector<StateCase> cases = {
        {row(1, DownloadState::waiting(Wait::limitedNetwork)),
         RowActions::Button{Action::downloadAnyway, "media-playback-start-symbolic", "Download Anyway"},
         Toggle::resume},
        {webPage, RowActions::Button{Action::openInBrowser, "web-browser-symbolic", "Open in Browser"}, Toggle::resume},
        {row(1, DownloadState::waiting(Wait::linkExpired)),
         RowActions::Button{Action::updateLink, "insert-link-symbolic", "Update Link\u2026"}, Toggle::nothing},
        {row(1, DownloadState::queued()), RowActions::Button{Action::pause, "media-playback-pause-symbolic", "Pause"},
         Toggle::pause},
        {row(1, DownloadState::starting()), RowActions::Button{Action::pause, "media-playback-pause-symbolic", "Pause"},
         Toggle::pause},
        {row(1, DownloadState::downloading()),
         RowActions::Button{Action::pause, "media-playback-pause-symbolic", "Pause"}, Toggle::pause},
        {row(1, DownloadState::waiting(Wait::offline)),
         RowActions::Button{Action::pause, "media-playback-pause-symbolic", "Pause"}, Toggle::pause},
        {row(1, DownloadState::waiting(Wait::retrying)),
         RowActions::Button{Action::pause, "media-playback-pause-symbolic", "Pause"}, Toggle::pause},
        {row(1, DownloadState::failed("It broke.")),
         RowActions::Button{Action::tryAgain, "view-refresh-symbolic", "Try Again"}, Toggle::resume},
        {row(1, DownloadState::paused()), RowActions::Button{Action::resume, "media-playback-start-symbolic", "Resume"},
         Toggle::resume},
        {finishedWithFile(1), RowActions::Button{Action::showInFolder, "folder-open-symbolic", "Show in Folder"},
         Toggle::nothing},
        {row(1, DownloadState::finished()), std::nullopt, Toggle::nothing},
        {row(1, DownloadState::verifying()), std::nullopt, Toggle::nothing},
        {row(1, DownloadState::finishing()), std::nullopt, Toggle::nothing},
    };
    for (const StateCase& c : cases) {
        // The cases have no label of their own, so a failure is told by the state's name and the
        // row's status text.
        SCOPED_TRACE(std::string(DownloadState::name(c.row.state.which())) + " " + c.row.status);
        EXPECT_EQ(RowActions::button(c.row), c.button);
        EXPECT_EQ(RowActions::toggle(c.row), c.toggle);
    }
}

TEST(RowActionsTest, ABarWhileThereIsProgressToShow) {
    // Builds a row from just the two things the bar depends on here, the state and the fraction,
    // which is empty when no share of the whole is known.
    const auto bar = [](DownloadState state, std::optional<double> fraction) {
        RillvaneUI::DownloadRow made = row(1, std::move(state));
        made.fraction = fraction;
        return RowActions::bar(made);
    };
    // With no fraction a running row still gets a bar, a moving one. Once there is a fraction the
    // bar shows it, for a paused row too.
    EXPECT_EQ(bar(DownloadState::downloading(), std::nullopt), Bar::indeterminate);
    EXPECT_EQ(bar(DownloadState::starting(), std::nullopt), Bar::indeterminate);
    EXPECT_EQ(bar(DownloadState::paused(), 0.5), Bar::determinate);
    EXPECT_EQ(bar(DownloadState::downloading(), 0.5), Bar::determinate);
    EXPECT_EQ(bar(DownloadState::queued(), std::nullopt), Bar::none);
    // The state outweighs the fraction: a failed row at 0.5 and a finished one at 1.0 show no bar.
    EXPECT_EQ(bar(DownloadState::failed("x"), 0.5), Bar::none);
    EXPECT_EQ(bar(DownloadState::finished(), 1.0), Bar::none);

    RillvaneUI::DownloadRow almost = row(1, DownloadState::paused());
    // The percentage is cut off, not rounded: 0.999 is 99.9 percent and reads as 99, so 100 isn't
    // announced for a download that still lacks bytes.
    almost.fraction = 0.999;
    EXPECT_EQ(RowActions::accessibleValue(almost), "99 percent");
    EXPECT_EQ(RowActions::accessibleValue(row(1, DownloadState::queued())), "");
}

TEST(RowActionsTest, OpensOnlyFinishedFilesThatWouldNotRun) {
    // Whether a file would run is asked through a function passed in, so both answers can be tried
    // without a real file on disk.
    const auto never = [](const System::Url&) { return false; };
    const auto always = [](const System::Url&) { return true; };
    EXPECT_EQ(RowActions::opening(finishedWithFile(1), never), RowActions::Opening::open);
    EXPECT_EQ(RowActions::opening(finishedWithFile(1), always), RowActions::Opening::reveal);
    // The function says the file wouldn't run, and still the row isn't opened: a finished row
    // without a file, or an unfinished one, falls back to reveal whatever the answer.
    EXPECT_EQ(RowActions::opening(row(1, DownloadState::finished()), never), RowActions::Opening::reveal);
    EXPECT_EQ(RowActions::opening(row(1, DownloadState::paused()), never), RowActions::Opening::reveal);
}

TEST(ListStateTest, PauseAllOrResumeAllByEveryRow) {
    struct Case {
        const char* what;
        std::vector<RillvaneUI::DownloadRow> rows;
        // The first flag is for pausing all, the second for resuming all.
        ListState::Toolbar toolbar;
    };
    // One fitting row is enough to turn a flag on, and finished rows count for neither. An expired
    // link counts for neither too, since resuming can't help it. A row on a limited network counts
    // for resuming alone, though its own context menu offers Pause as well.
    const std::vector<Case> cases = {
        {"no downloads", {}, {false, false}},
        // Resume All tries a retrying download again now, and a failed one again.
        {"one retrying among finished ones",
         {row(1, DownloadState::waiting(Wait::retrying)), finishedWithFile(2)},
         {true, true}},
        {"only finished, failed and link-expired ones",
         {finishedWithFile(1), row(2, DownloadState::failed("x")), row(3, DownloadState::waiting(Wait::linkExpired))},
         {false, true}},
        {"only finished and link-expired ones",
         {finishedWithFile(1), row(3, DownloadState::waiting(Wait::linkExpired))},
         {false, false}},
        {"a paused one among them",
         {finishedWithFile(1), row(2, DownloadState::failed("x")), row(3, DownloadState::paused())},
         {false, true}},
        {"one on a limited network", {row(1, DownloadState::waiting(Wait::limitedNetwork))}, {false, true}},
        {"running and paused", {row(1, DownloadState::downloading()), row(2, DownloadState::paused())}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ListState::toolbar(c.rows), c.toolbar);
    }
    EXPECT_EQ(ListState::detailsHelp(false), "Show the selected download's details");
    EXPECT_EQ(ListState::detailsHelp(true), "Hide the details");
    // The second argument is how many rows are left to show. An empty list is told from a search
    // without matches by the rows themselves: with no rows and a count of 0 the answer is
    // noDownloads, not noResults.
    EXPECT_EQ(ListState::overlay({}, 0), ListState::Overlay::noDownloads);
    EXPECT_EQ(ListState::overlay({finishedWithFile(1)}, 0), ListState::Overlay::noResults);
    EXPECT_EQ(ListState::overlay({finishedWithFile(1)}, 1), ListState::Overlay::none);
}

} // namespace
