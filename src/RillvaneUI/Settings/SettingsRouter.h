#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneShell/SettingsPane.h"

#include <functional>

namespace Rillvane {

// The pane the settings window shows. It outlives the window, so a window closed and opened again comes back on the
// pane it had; opening the window on a pane sets it first. Main thread only.
class SettingsRouter {
public:
    SettingsPane pane() const { return pane_; }
    // Every assignment is heard, also one of the pane already chosen.
    void setPane(SettingsPane pane) {
        pane_ = pane;
        changed_.send(pane);
    }
    [[nodiscard]] MarblethCore::Subscription subscribe(std::function<void(const SettingsPane&)> changed) {
        return changed_.add(std::move(changed));
    }

private:
    SettingsPane pane_ = SettingsPane::general;
    MarblethCore::Subscribers<SettingsPane> changed_;
};

} // namespace Rillvane
