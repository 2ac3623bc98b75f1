#pragma once

#include "MarblethCore/SettingsModel.h"
#include "RillvaneCore/DuplicateNaming.h"
#include "RillvaneCore/Rules.h"
#include "System/Json.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace RillvaneEngine {

// A value read from JSON where a failure must go no further: absent when the wrapped type cannot be read.
template <class T> struct Lossy {
    std::optional<T> value;

    static Lossy fromJson(const System::Json::Value& json) {
        try {
            return Lossy{T::fromJson(json)};
        } catch (const std::exception&) {
            return Lossy{std::nullopt};
        }
    }
};

// The application's settings: the engine's limits and behaviour, the default folder, the naming of copies, the
// folder rules and four switches the application reads. Reading is lenient: every key may be missing, a rule that
// cannot be read is dropped on its own, and the numbers are clamped into the range the engine supports.
struct Config {
    int connections = 8;                    // per download, 1 to 16
    int connectionsPerServer = 16;          // over all downloads to one server, `connections` to 32
    int simultaneous = 3;                   // downloads taking a slot at once, 1 to 10
    std::optional<std::int64_t> speedLimit; // bytes per second for all downloads together; 16000 to 10^12
    std::optional<std::string> folder;      // a path, possibly starting with "~"; absent: the Downloads folder
    RillvaneCore::DuplicateNaming duplicateNames = RillvaneCore::DuplicateNaming::spaceParentheses;
    RillvaneCore::RuleList rules;
    bool keepAwake = true;
    bool waitOnHotspots = true; // hold downloads on a hotspot or in low-data mode
    bool notifyWhenDone = true;
    bool detailedLogging = false;
    bool hasCompletedOnboarding = false;

    // The defaults with a speed limit and a folder, so that its JSON names every key.
    static const Config& everySetting();
    // The pickers' choices: connections per download, and speed limits in bytes per second.
    static const std::vector<int>& connectionChoices();
    static const std::vector<std::int64_t>& speedLimitChoices();

    static constexpr int maxConnections = 16;
    static constexpr int maxConnectionsPerServer = 32;
    static constexpr int maxSimultaneous = 10;
    static constexpr std::int64_t minimumSpeedLimit = 16000;
    // A terabyte a second, far past what any network carries: higher ones would be shown as limits while limiting
    // nothing.
    static constexpr std::int64_t maximumSpeedLimit = 1'000'000'000'000;

    // Brings the numbers into range, in place.
    void clamp();

    // One key per field; `speedLimit` and `folder` left out when absent, `rules` always written.
    System::Json::Value toJson() const;
    // Every key optional (null counts as missing), unknown keys ignored, bad rules dropped, then clamped. Throws
    // System::DecodingError for a value that is not an object or a present key of the wrong kind.
    static Config fromJson(const System::Json::Value& json);

    friend bool operator==(const Config&, const Config&) = default;
};

static_assert(MarblethCore::SettingsModel<Config>);

} // namespace RillvaneEngine
