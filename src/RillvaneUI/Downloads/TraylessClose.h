#pragma once

#include "Marbleth/Panels.h"

#include <QObject>
#include <functional>

class QWidget;

namespace RillvaneUI {

class TrayPresence;

// Without a system tray, the Downloads window is all the application shows: closing it asks whether to keep
// running without a window or to quit, and says how to bring the window back. With a tray, and while the
// application quits (which closes every window), it closes as any window does. Owned by the window, as its child.
class TraylessClose final : public QObject {
public:
    // The alert's buttons, in order.
    enum Answer : std::size_t { keepRunning = 0, quit = 1, cancel = 2 };

    // `tray` and `panels` outlive the window; `quit` ends the application.
    TraylessClose(QWidget& window, const TrayPresence& tray, Marbleth::Panels& panels, std::function<void()> quit);
    ~TraylessClose() override;

    static Marbleth::Alert alert();

    // Sees the application's Quit event and the window's Close.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    const TrayPresence& tray_;
    Marbleth::Panels& panels_;
    std::function<void()> quit_;
    bool quitting_ = false;
};

} // namespace RillvaneUI
