#pragma once

#include <QObject>

namespace Rillvane {

// Whether the desktop has a system tray that shows the application's icon. GNOME without an extension and many
// Wayland sessions have none; the tray may also start or end while the application runs. The menu-bar item sets
// it; the Welcome window, the Downloads window's close and the state command read it. Main thread only.
class TrayPresence final : public QObject {
    Q_OBJECT

public:
    bool inUse() const { return inUse_; }
    // Emits `changed` only when the answer changes.
    void set(bool inUse);

signals:
    void changed(bool inUse);

private:
    bool inUse_ = false;
};

} // namespace Rillvane
