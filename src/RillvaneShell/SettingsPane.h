#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace RillvaneShell {

// The panes of the settings window, in the order of its sidebar.
enum class SettingsPane { general, files, rules, connections, about };

inline constexpr std::array<SettingsPane, 5> allSettingsPanes{
    SettingsPane::general, SettingsPane::files, SettingsPane::rules, SettingsPane::connections, SettingsPane::about};

// The pane's title, which is also its raw value ("General", "Files", "Rules", "Connections", "About").
constexpr std::string_view title(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return "General";
    case SettingsPane::files:
        return "Files";
    case SettingsPane::rules:
        return "Rules";
    case SettingsPane::connections:
        return "Connections";
    case SettingsPane::about:
        return "About";
    }
    return "General";
}

// The pane's case name, by which the command line and the link scheme choose it: "general", "files", "rules",
// "connections", "about".
constexpr std::string_view caseName(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return "general";
    case SettingsPane::files:
        return "files";
    case SettingsPane::rules:
        return "rules";
    case SettingsPane::connections:
        return "connections";
    case SettingsPane::about:
        return "about";
    }
    return "general";
}

// The pane whose case name is exactly `text`; absent for any other text.
constexpr std::optional<SettingsPane> paneNamed(std::string_view text) {
    for (SettingsPane pane : allSettingsPanes) {
        if (caseName(pane) == text) {
            return pane;
        }
    }
    return std::nullopt;
}

} // namespace RillvaneShell
