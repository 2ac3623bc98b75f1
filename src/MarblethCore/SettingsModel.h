#pragma once

#include "System/Json.h"

#include <concepts>

namespace MarblethCore {

// What the framework asks of an application's settings type: default construction for the default settings, and
// JSON writing and reading (an object keyed by the settings' names), as `toJson() const` and
// `static S fromJson(const System::Json::Value&)` (which throws System::DecodingError).
//
// A type whose defaults leave some settings absent also provides `static S everySetting()` (or a static member
// `everySetting`): a value with every setting present, so that its JSON names every settings key.
template <class S>
concept SettingsModel = std::default_initializable<S> && requires(const S& settings, const System::Json::Value& json) {
    { settings.toJson() } -> std::convertible_to<System::Json::Value>;
    { S::fromJson(json) } -> std::convertible_to<S>;
};

// The type's value with every setting present: its own `everySetting` when it has one, else its defaults.
template <SettingsModel S> S everySetting() {
    if constexpr (requires {
                      { S::everySetting() } -> std::convertible_to<S>;
                  }) {
        return S::everySetting();
    } else if constexpr (requires {
                             { S::everySetting } -> std::convertible_to<S>;
                         }) {
        return S::everySetting;
    } else {
        return S{};
    }
}

} // namespace MarblethCore
