/*
 * Maps the command word `settings` to a handler that shows the settings window at the pane named
 * by its argument and then reports completion.
 */
#include "Rillvane/WindowCommands.h"

#include "System/Unicode.h"

#include <utility>

namespace Rillvane {

WindowCommands::WindowCommands(Windows& windows) : windows_(windows) {}

CommandCenter::Handlers WindowCommands::handlers() {
    CommandCenter::Handlers handlers;
    handlers.emplace("settings", [this](const Arguments& arguments, CommandCenter::Completion completion) {
        windows_.showSettings(pane(arguments));
        completion(CommandCenter::Reply::done());
    });
    return handlers;
}

SettingsPane WindowCommands::pane(const Arguments& arguments) {
    if (arguments.empty()) {
        return SettingsPane::general;
    }
    // Further arguments are ignored: `settings NETWORK x` looks up "network" alone.
    return paneNamed(System::Unicode::lower(arguments.front())).value_or(SettingsPane::general);
}

} // namespace Rillvane
