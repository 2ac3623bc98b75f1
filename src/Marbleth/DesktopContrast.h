#pragma once

#include "Marbleth/ReadableStyle.h"

#include <QString>
#include <optional>

// Whether the desktop asks for high contrast, and in light or dark: the GTK theme's name (GTK_THEME, as GNOME's
// "High Contrast" sets it), GNOME's accessibility setting, and KDE's colour scheme.
namespace Marbleth::DesktopContrast {

struct Choices {
    QString gtkTheme;                      // GTK_THEME, e.g. "HighContrast" or "HighContrastInverse"
    std::optional<bool> gnomeHighContrast; // org.gnome.desktop.a11y.interface high-contrast, where readable
    std::optional<bool> gnomePrefersDark;  // org.gnome.desktop.interface color-scheme is prefer-dark
    QString kdeColorScheme;                // kdeglobals' [General] ColorScheme
};

// The contrast those choices ask for: high where any of them says so (a theme or scheme whose name holds "high
// contrast" in any spelling), dark where that theme or scheme is an inverse or dark one, or GNOME prefers dark.
ReadableStyle::Contrast chosen(const Choices& choices);

// The choices of this session: the environment, `gsettings` (when installed; a second at most) and
// $XDG_CONFIG_HOME/kdeglobals.
Choices read();

} // namespace Marbleth::DesktopContrast
