#pragma once

#include "Marbleth/WhatsNew.h"
#include "RillvaneShell/SettingsPane.h"

#include <functional>
#include <vector>

// The application's release notes for What's New: its releases, newest first, each with its features.
namespace RillvaneShell::Releases {

// Opens the settings window on the pane, or brings it forward.
using OpenSettings = std::function<void(SettingsPane pane)>;

// The releases, newest first. The two "Settings…" buttons call `openSettings` with the pane their feature lives
// in. Start-up builds the list once and hands it to What's New, which keeps it for the life of the process.
std::vector<Marbleth::WhatsNew::Release> all(const OpenSettings& openSettings);

} // namespace RillvaneShell::Releases
