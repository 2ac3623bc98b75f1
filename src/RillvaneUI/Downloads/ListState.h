#pragma once

#include "RillvaneUI/Downloads/DownloadsModel.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// The parts of the Downloads window that follow from its rows alone: the toolbar's pause and resume button, the
// details button's help and the overlay over the list.
namespace RillvaneUI::ListState {

struct Toolbar {
    // Pause All in place of Resume All: Pause comes first for something (AllowedActions::pauseFirst): it is queued,
    // starting, downloading, offline or retrying.
    bool pauseAll = false;
    // Resume All can act: something is among what it resumes (paused, or waiting on a limited network).
    bool resumeEnabled = false;
    friend bool operator==(const Toolbar&, const Toolbar&) = default;
};
// Looks at every row, also those the filter hides.
Toolbar toolbar(const std::vector<DownloadRow>& rows);
// What one download in that state (its case, and its reason while waiting) adds to the toolbar's state, for a list
// read a download at a time.
void include(Toolbar& toolbar, RillvaneCore::DownloadState::Case which,
             std::optional<RillvaneCore::DownloadState::Wait> reason);

std::string_view detailsHelp(bool inspecting);

enum class Overlay { none, noDownloads, noResults };
Overlay overlay(const std::vector<DownloadRow>& rows, std::size_t shown);
// The same from how many downloads there are.
Overlay overlayOf(std::size_t downloads, std::size_t shown);

inline constexpr std::string_view noDownloadsTitle = "No downloads";
inline constexpr std::string_view noDownloadsText =
    "Press Ctrl+V to paste a link, drop one here, or select one anywhere and middle-click the tray icon.";
// Without a system tray there is no icon to middle-click.
inline constexpr std::string_view noDownloadsTextWithoutTray = "Press Ctrl+V to paste a link, or drop one here.";
inline constexpr std::string_view noResultsTitle = "No Results";
inline constexpr std::string_view noResultsText = "Check the spelling or try a new search.";

} // namespace RillvaneUI::ListState
