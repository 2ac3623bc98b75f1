#pragma once

#include "MarblethCore/Subscription.h"
#include "RillvaneShell/SettingsPane.h"

#include <functional>

namespace RillvaneUI {

// The pane the settings window shows. It outlives the window, so a window closed and opened again comes back on the
// pane it had; opening the window on a pane sets it first. Main thread only.
class SettingsRouter {
public:
    RillvaneShell::SettingsPane pane() const { return pane_; }
    // Every assignment is heard, also one of the pane already chosen.
    void setPane(RillvaneShell::SettingsPane pane) {
        pane_ = pane;
        changed_.send(pane);
    }
    [[nodiscard]] MarblethCore::Subscription
    subscribe(std::function<void(const RillvaneShell::SettingsPane&)> changed) {
        return changed_.add(std::move(changed));
    }

private:
    RillvaneShell::SettingsPane pane_ = RillvaneShell::SettingsPane::general;
    MarblethCore::Subscribers<RillvaneShell::SettingsPane> changed_;
};

} // namespace RillvaneUI
