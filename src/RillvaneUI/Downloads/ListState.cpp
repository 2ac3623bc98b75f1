#include "RillvaneUI/Downloads/ListState.h"

namespace Rillvane::ListState {
namespace {

using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

} // namespace

Toolbar toolbar(const std::vector<DownloadRow>& rows) {
    Toolbar made;
    for (const DownloadRow& row : rows) {
        if (row.is(Case::queued) || row.is(Case::starting) || row.is(Case::downloading) || row.waiting(Wait::offline) ||
            row.waiting(Wait::retrying)) {
            made.pauseAll = true;
        }
        if (row.is(Case::paused) || row.waiting(Wait::limitedNetwork)) {
            made.resumeEnabled = true;
        }
    }
    return made;
}

std::string_view detailsHelp(bool inspecting) {
    return inspecting ? "Hide the details" : "Show the selected download's details";
}

Overlay overlay(const std::vector<DownloadRow>& rows, std::size_t shown) {
    if (rows.empty()) {
        return Overlay::noDownloads;
    }
    return shown == 0 ? Overlay::noResults : Overlay::none;
}

} // namespace Rillvane::ListState
