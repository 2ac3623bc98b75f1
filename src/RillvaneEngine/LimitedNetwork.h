#pragma once

#include <string_view>

namespace RillvaneEngine {

// The kind of limited network the computer is on: an expensive connection (a phone's hotspot) or a constrained one
// (the user's low-data mode). The engine only tells absent from present; the kind is kept for logs and status texts.
enum class LimitedNetwork { hotspot, lowDataMode };

// "hotspot", "lowDataMode".
constexpr std::string_view rawValue(LimitedNetwork kind) {
    return kind == LimitedNetwork::hotspot ? "hotspot" : "lowDataMode";
}

} // namespace RillvaneEngine
