#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the tray icon shows, computed without drawing: the overall progress of what runs, the redraw key and
// the tooltip.
namespace RillvaneUI::IconState {

// One download as the icon counts it.
struct Share {
    bool running = false;             // starting or downloading
    std::optional<std::int64_t> size; // absent while the size is not known
    std::int64_t done = 0;            // bytes done, with the running transfers' positions
};

// The overall fraction done of the running downloads: absent when none runs; 0 when no running download has a
// known size (or the sizes add up to nothing); else the known done bytes over the known sizes.
std::optional<double> overall(const std::vector<Share>& downloads);

// The image shown: the progress in steps of two percent (absent while nothing runs) and the update dot. The image
// is redrawn, and the tooltip set, only when this changes.
struct Key {
    std::optional<int> progress;
    bool dot = false;

    friend bool operator==(const Key&, const Key&) = default;
};

Key key(std::optional<double> overall, const std::optional<std::string>& waitingVersion);

// "Rillvane", or "Rillvane is downloading, 42 percent"; ". Version 1.3 is available" follows while an update waits.
std::string tooltip(std::optional<double> overall, const std::optional<std::string>& waitingVersion);

} // namespace RillvaneUI::IconState
