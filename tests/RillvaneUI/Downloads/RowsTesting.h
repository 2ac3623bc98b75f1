/*
 * Builds download rows and states for tests without an engine or files on disk. The other row
 * builders start from the plain row and set only the fields their case adds, so a change to its
 * defaults reaches them too. The list of states serves tests that loop over it to hold a rule for
 * each one.
 */
#pragma once

// Rows of the Downloads window made by hand, for the logic that reads nothing but rows.

#include "RillvaneUI/Downloads/DownloadsModel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace RowsTesting {

using RillvaneCore::DownloadState;
using Case = DownloadState::Case;
using Wait = DownloadState::Wait;

// The id shapes the name and the url alike, so rows with different ids differ in both: id 7 gives
// file7.bin in the two places.
inline RillvaneUI::DownloadRow row(std::int64_t id, DownloadState state) {
    RillvaneUI::DownloadRow made;
    made.id = id;
    made.name = "file" + std::to_string(id) + ".bin";
    made.state = std::move(state);
    made.url = *System::Url::parse("https://files.example.com/file" + std::to_string(id) + ".bin");
    made.folder = System::Url::file("/downloads", true);
    return made;
}

// The path repeats the folder and name that row() sets, and nothing is created there.
inline RillvaneUI::DownloadRow finishedWithFile(std::int64_t id) {
    RillvaneUI::DownloadRow made = row(id, DownloadState::finished());
    made.file = System::Url::file("/downloads/file" + std::to_string(id) + ".bin");
    return made;
}

// Without a place the row is queued but has no position.
inline RillvaneUI::DownloadRow queuedAt(std::int64_t id, std::optional<std::int64_t> place, bool prioritized = false) {
    RillvaneUI::DownloadRow made = row(id, DownloadState::queued());
    made.place = place;
    made.prioritized = prioritized;
    return made;
}

// Every state, a waiting one with each reason.
inline std::vector<DownloadState> everyState() {
    // Written out by hand, so a new state or reason must be added here or the loops over this list
    // pass without trying it.
    return {DownloadState::queued(),
            DownloadState::starting(),
            DownloadState::downloading(),
            DownloadState::paused(),
            DownloadState::waiting(Wait::offline),
            DownloadState::waiting(Wait::retrying),
            DownloadState::waiting(Wait::linkExpired),
            DownloadState::waiting(Wait::limitedNetwork),
            DownloadState::verifying(),
            DownloadState::finishing(),
            DownloadState::finished(),
            DownloadState::failed("It broke.")};
}

} // namespace RowsTesting
