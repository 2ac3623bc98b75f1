/*
 * Plain calculations behind the Connections pane: which values its pickers offer and what a
 * control's change stores. Nothing here keeps state.
 */
#include "RillvaneUI/Settings/ConnectionsChoices.h"

#include "RillvaneText/Format.h"

#include <algorithm>
#include <array>

namespace RillvaneUI::ConnectionsChoices {

// For 16 this gives 16, 24 and 32; above 32 it gives an empty list.
std::vector<int> perServer(int connections) {
    static constexpr std::array<int, 5> offered{4, 8, 16, 24, 32};
    std::vector<int> kept;
    for (int count : offered) {
        if (count >= connections) {
            kept.push_back(count);
        }
    }
    return kept;
}

std::optional<int> raisedPerServer(int connectionsPerServer, int now) {
    if (connectionsPerServer >= now) {
        return std::nullopt;
    }
    // From 4 per server, a `now` of 8 gives 16, and a `now` of 24 gives 24.
    return std::max(now, 16);
}

std::string downloadsAtOnce(int simultaneous) {
    return "Downloads at once: " + std::to_string(simultaneous);
}

// Switching off discards the stored limit, so switching on again starts from the default.
std::optional<std::int64_t> switchedLimit(bool on, std::optional<std::int64_t> stored) {
    if (!on) {
        return std::nullopt;
    }
    return stored.value_or(defaultSpeedLimit);
}

std::vector<SpeedItem> speedItems(std::int64_t limit) {
    std::vector<SpeedItem> items;
    bool listed = false;
    for (std::int64_t value : RillvaneEngine::Config::speedLimitChoices()) {
        items.push_back({value, RillvaneText::Format::speed(static_cast<double>(value))});
        listed = listed || value == limit;
    }
    // An unlisted limit goes last whatever its size, so the result always contains `limit`.
    if (!listed) {
        items.push_back({limit, RillvaneText::Format::speed(static_cast<double>(limit))});
    }
    return items;
}

} // namespace RillvaneUI::ConnectionsChoices
