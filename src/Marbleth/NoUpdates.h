#pragma once

#include <string_view>

namespace Marbleth {

// This build carries no software updater: what the About pane and the command line say in place of update
// controls and checks.
inline constexpr std::string_view noUpdatesNote = "This build doesn't check for updates.";

} // namespace Marbleth
