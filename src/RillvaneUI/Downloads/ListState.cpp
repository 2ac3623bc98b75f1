/*
 * Folds the rows' states into two toolbar flags and picks the overlay from two counts. The
 * functions that take rows hand on to those that take plain values, so both ways of asking give
 * the same answer.
 */
#include "RillvaneUI/Downloads/ListState.h"

#include "RillvaneCore/AllowedActions.h"

namespace RillvaneUI::ListState {
namespace {

using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

} // namespace

Toolbar toolbar(const std::vector<DownloadRow>& rows) {
    Toolbar made;
    for (const DownloadRow& row : rows) {
        include(made, row.state.which(), row.state.waitReason());
    }
    return made;
}

void include(Toolbar& toolbar, Case which, std::optional<Wait> reason) {
    const auto allowed = RillvaneCore::allowedActions(RillvaneCore::DownloadState::of(which, reason), false);
    // Flags only turn on here, so the order of downloads doesn't matter, but a new count has to
    // start from a fresh Toolbar.
    toolbar.pauseAll = toolbar.pauseAll || allowed.pauseFirst;
    toolbar.resumeEnabled = toolbar.resumeEnabled || allowed.resumeWithAll;
}

std::string_view detailsHelp(bool inspecting) {
    return inspecting ? "Hide the details" : "Show the selected download's details";
}

Overlay overlay(const std::vector<DownloadRow>& rows, std::size_t shown) {
    return overlayOf(rows.size(), shown);
}

Overlay overlayOf(std::size_t downloads, std::size_t shown) {
    // Tested first because an empty list also shows 0 rows and would otherwise read as a search
    // without results.
    if (downloads == 0) {
        return Overlay::noDownloads;
    }
    return shown == 0 ? Overlay::noResults : Overlay::none;
}

} // namespace RillvaneUI::ListState
