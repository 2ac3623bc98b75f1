#pragma once

#include "System/Cases.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace RillvaneShell {

// The panes of the settings window, in the order of its sidebar.
enum class SettingsPane { general, files, rules, connections, about };

inline constexpr std::array<SettingsPane, 5> allSettingsPanes{
    SettingsPane::general, SettingsPane::files, SettingsPane::rules, SettingsPane::connections, SettingsPane::about};

// Each pane's title, which is also its raw value, and its case name, by which the command line and the link scheme
// choose it; one row a pane, in the panes' order.
struct SettingsPaneNames {
    std::string_view title;
    std::string_view caseName;
};
inline constexpr std::array<SettingsPaneNames, allSettingsPanes.size()> settingsPaneNames{{
    {"General", "general"},
    {"Files", "files"},
    {"Rules", "rules"},
    {"Connections", "connections"},
    {"About", "about"},
}};
// Indexed by the pane: the sidebar's order is the enumeration's.
static_assert([] {
    for (std::size_t i = 0; i < allSettingsPanes.size(); ++i) {
        if (static_cast<std::size_t>(allSettingsPanes.at(i)) != i) {
            return false;
        }
    }
    return true;
}());

// "General", "Files", "Rules", "Connections", "About".
constexpr std::string_view title(SettingsPane pane) {
    return settingsPaneNames.at(static_cast<std::size_t>(pane)).title;
}

// "general", "files", "rules", "connections", "about".
constexpr std::string_view caseName(SettingsPane pane) {
    return settingsPaneNames.at(static_cast<std::size_t>(pane)).caseName;
}

// The pane whose case name is exactly `text`; absent for any other text.
constexpr std::optional<SettingsPane> paneNamed(std::string_view text) {
    return System::caseNamed(allSettingsPanes, caseName, text);
}

} // namespace RillvaneShell
