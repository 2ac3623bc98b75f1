#pragma once

#include <optional>
#include <string_view>

namespace RillvaneEngine {

// The kind of limited network the computer is on: an expensive connection (a phone's hotspot) or a constrained one
// (the user's low-data mode). The engine only tells absent from present; the kind is kept for logs and status texts.
enum class LimitedNetwork { hotspot, lowDataMode };

// "hotspot", "lowDataMode".
constexpr std::string_view rawValue(LimitedNetwork kind) {
    return kind == LimitedNetwork::hotspot ? "hotspot" : "lowDataMode";
}

// The kind whose text form is exactly `text`; absent for any other text.
constexpr std::optional<LimitedNetwork> limitedNetworkFromRawValue(std::string_view text) {
    if (text == "hotspot") {
        return LimitedNetwork::hotspot;
    }
    if (text == "lowDataMode") {
        return LimitedNetwork::lowDataMode;
    }
    return std::nullopt;
}

} // namespace RillvaneEngine
