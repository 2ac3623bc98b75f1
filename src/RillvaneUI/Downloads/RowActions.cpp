#include "RillvaneUI/Downloads/RowActions.h"

#include "RillvaneText/Format.h"

#include <cmath>

namespace Rillvane::RowActions {
namespace {

using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

} // namespace

Bar bar(const DownloadRow& row) {
    if (row.is(Case::failed) || row.is(Case::finished)) {
        return Bar::none;
    }
    if (row.fraction) {
        return Bar::determinate;
    }
    return row.is(Case::downloading) || row.is(Case::starting) ? Bar::indeterminate : Bar::none;
}

std::string accessibleValue(const DownloadRow& row) {
    if (!row.fraction) {
        return {};
    }
    return std::to_string(static_cast<long long>(std::trunc(*row.fraction * 100))) + " percent";
}

std::optional<Button> button(const DownloadRow& row) {
    if (row.waiting(Wait::limitedNetwork)) {
        return Button{Action::downloadAnyway, "media-playback-start-symbolic", "Download Anyway"};
    }
    if (row.is(Case::failed) && row.opensWebPage) {
        return Button{Action::openInBrowser, "web-browser-symbolic", "Open in Browser"};
    }
    if (row.waiting(Wait::linkExpired)) {
        return Button{Action::updateLink, "insert-link-symbolic", "Update Link\u2026"};
    }
    if (row.pausable()) {
        return Button{Action::pause, "media-playback-pause-symbolic", "Pause"};
    }
    if (row.is(Case::failed)) {
        return Button{Action::tryAgain, "view-refresh-symbolic", "Try Again"};
    }
    if (row.is(Case::paused)) {
        return Button{Action::resume, "media-playback-start-symbolic", "Resume"};
    }
    if (row.is(Case::finished) && row.file) {
        return Button{Action::showInFolder, "system-search-symbolic", Format::showInFolder};
    }
    return std::nullopt;
}

Toggle toggle(const DownloadRow& row) {
    if (row.pausable()) {
        return Toggle::pause;
    }
    if (row.is(Case::paused) || row.is(Case::failed) || row.waiting(Wait::limitedNetwork)) {
        return Toggle::resume;
    }
    return Toggle::nothing;
}

Opening opening(const DownloadRow& row, const std::function<bool(const System::Url& file)>& wouldRun) {
    if (row.is(Case::finished) && row.file && !wouldRun(*row.file)) {
        return Opening::open;
    }
    return Opening::reveal;
}

} // namespace Rillvane::RowActions
