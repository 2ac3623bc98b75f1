#pragma once

#include <QObject>
#include <optional>

namespace RillvaneUI {

// Whether the desktop has a system tray that shows the application's icon. GNOME without an extension and many
// Wayland sessions have none; the tray may also start or end while the application runs. The tray icon sets
// it; the Welcome window, the Downloads window's close and the state command read it. Until the item has looked
// (and in a root that was never launched) nothing is known, which counts as a tray. Main thread only.
class TrayPresence final : public QObject {
    Q_OBJECT

public:
    bool inUse() const { return inUse_.value_or(true); }
    bool known() const { return inUse_.has_value(); }
    // Emits `changed` only when the answer changes.
    void set(bool inUse);

signals:
    void changed(bool inUse);

private:
    std::optional<bool> inUse_;
};

} // namespace RillvaneUI
