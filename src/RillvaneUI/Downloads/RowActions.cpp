/*
 * Derives a row's progress bar, button, space bar effect and opening from its state. button() is a
 * chain in which the first match wins, so the order of its tests is part of the behaviour.
 * toggle() reads the button's action instead of testing the state again, which keeps the key and
 * the button in step.
 */
#include "RillvaneUI/Downloads/RowActions.h"

#include "RillvaneUI/MenuActions.h"

#include <cmath>

namespace RillvaneUI::RowActions {
namespace {

using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

// A button's help is the title its action has in the menus.
std::string_view titleOf(MenuAction action) {
    return MenuActions::find(action).title;
}

} // namespace

Bar bar(const DownloadRow& row) {
    // Tested before the fraction, so a failed or finished row that still has one shows no bar.
    if (row.is(Case::failed) || row.is(Case::finished)) {
        return Bar::none;
    }
    // A known fraction is shown whether or not the download is running; only the indeterminate bar
    // needs it to run.
    if (row.fraction) {
        return Bar::determinate;
    }
    return row.state.isRunning() ? Bar::indeterminate : Bar::none;
}

std::string accessibleValue(const DownloadRow& row) {
    if (!row.fraction) {
        return {};
    }
    // Truncated, not rounded: 0.996 reads as "99 percent", and 100 isn't announced early.
    return std::to_string(static_cast<long long>(std::trunc(*row.fraction * 100))) + " percent";
}

std::optional<Button> button(const DownloadRow& row) {
    const RillvaneCore::AllowedActions allowed = row.allowed();
    // Comes before the general tests because such a row can be resumed too and would otherwise get
    // the plain Resume button.
    if (row.waiting(Wait::limitedNetwork)) {
        return Button{Action::downloadAnyway, "media-playback-start-symbolic", titleOf(MenuAction::downloadAnyway)};
    }
    // Has to stay above the plain retry test, which is true for these rows as well and would hide
    // this button.
    if (allowed.retry && row.opensWebPage) {
        return Button{Action::openInBrowser, "web-browser-symbolic", "Open in Browser"};
    }
    if (row.waiting(Wait::linkExpired)) {
        return Button{Action::updateLink, "insert-link-symbolic", titleOf(MenuAction::updateLink)};
    }
    if (allowed.pauseFirst) {
        return Button{Action::pause, "media-playback-pause-symbolic", titleOf(MenuAction::pause)};
    }
    if (allowed.retry) {
        return Button{Action::tryAgain, "view-refresh-symbolic", titleOf(MenuAction::tryAgain)};
    }
    // Only paused is left of what resumes: waiting ones were taken above.
    if (allowed.resume) {
        return Button{Action::resume, "media-playback-start-symbolic", titleOf(MenuAction::resume)};
    }
    if (allowed.open) {
        return Button{Action::showInFolder, "folder-open-symbolic", titleOf(MenuAction::showInFolder)};
    }
    return std::nullopt;
}

Toggle toggle(const DownloadRow& row) {
    const auto shown = button(row);
    if (!shown) {
        return Toggle::nothing;
    }
    // The switch names each action and has no default, so a compiler can warn when a new one is
    // added without a choice here.
    switch (shown->action) {
    case Action::pause:
        return Toggle::pause;
    case Action::downloadAnyway:
    case Action::openInBrowser: // a failed download: the space bar tries it again
    case Action::tryAgain:
    case Action::resume:
        return Toggle::resume;
    case Action::updateLink:
    case Action::showInFolder:
        return Toggle::nothing;
    }
    return Toggle::nothing;
}

Opening opening(const DownloadRow& row, const std::function<bool(const System::Url& file)>& wouldRun) {
    // The state is tested first, so `wouldRun` is called and the file read only for a row that can
    // be opened. This relies on `open` being allowed only with a file present.
    if (row.allowed().open && !wouldRun(*row.file)) {
        return Opening::open;
    }
    return Opening::reveal;
}

} // namespace RillvaneUI::RowActions
