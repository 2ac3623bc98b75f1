#pragma once

#include "RillvaneEngine/Config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the Connections pane offers and how its controls turn into settings, without drawing.
namespace RillvaneUI::ConnectionsChoices {

// The limit the speed switch turns on when none is stored: 5 MB/s.
inline constexpr std::int64_t defaultSpeedLimit = 5'000'000;
inline constexpr int fewestAtOnce = 1;
inline constexpr int mostAtOnce = 10;

// The per-server counts offered: those of 4, 8, 16, 24 and 32 not below the per-download count.
std::vector<int> perServer(int connections);
// The per-server count to store after `connections` changed to `now`: absent when the stored count is not below it,
// else the larger of `now` and 16.
std::optional<int> raisedPerServer(int connectionsPerServer, int now);
// The stepper's label: "Downloads at once: 3".
std::string downloadsAtOnce(int simultaneous);
// The speed limit stored when the switch is turned on or off.
std::optional<std::int64_t> switchedLimit(bool on, std::optional<std::int64_t> stored);

struct SpeedItem {
    std::int64_t value;
    std::string title; // "5 MB/s"
    friend bool operator==(const SpeedItem&, const SpeedItem&) = default;
};
// The "Up to" items for a stored limit: the offered limits, then the stored one when it is none of them.
std::vector<SpeedItem> speedItems(std::int64_t limit);

// The place of a value among items; absent when it is not there (the picker then shows no item chosen).
template <class T, class U> std::optional<std::size_t> place(const std::vector<T>& items, const U& value) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == value) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace RillvaneUI::ConnectionsChoices
