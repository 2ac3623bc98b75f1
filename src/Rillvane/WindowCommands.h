#pragma once

#include "Rillvane/CommandCenter.h"
#include "Rillvane/SettingsPane.h"
#include "Rillvane/Windows.h"

#include <string_view>

namespace Rillvane {

// The command words that open a window of the application. Each opens it through the window opener on the main
// thread and answers with nothing.
class WindowCommands {
public:
    using Arguments = CommandCenter::Arguments;

    // `windows` outlives this object.
    explicit WindowCommands(Windows& windows);

    // The handlers for the center; they use this object, which must outlive them.
    CommandCenter::Handlers handlers();

    // The pane a `settings` argument names, in any letter case; "general" for none or a name of no pane.
    static SettingsPane pane(const Arguments& arguments);

private:
    Windows& windows_;
};

} // namespace Rillvane
