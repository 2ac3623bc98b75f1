#include "RillvaneUI/Downloads/TraylessClose.h"

#include "RillvaneUI/StatusMenu/TrayPresence.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

namespace RillvaneUI {

TraylessClose::TraylessClose(QWidget& window, const TrayPresence& tray, Marbleth::Panels& panels,
                             std::function<void()> quit)
    : QObject(&window), window_(window), tray_(tray), panels_(panels), quit_(std::move(quit)) {
    // On the application, which sees the window's Close and, before the closes quitting makes, its own Quit.
    QCoreApplication::instance()->installEventFilter(this);
}

TraylessClose::~TraylessClose() {
    QCoreApplication::instance()->removeEventFilter(this);
}

Marbleth::Alert TraylessClose::alert() {
    return Marbleth::Alert{Marbleth::Alert::Style::informational,
                           "Keep Rillvane running without a window?",
                           "This desktop has no system tray, so Rillvane shows nothing once this window closes. "
                           "Downloads carry on; open Rillvane again, or type rillvane show in a terminal, to bring "
                           "the window back.",
                           {"Keep Running", "Quit Rillvane", "Cancel"},
                           {}};
}

bool TraylessClose::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        quitting_ = true;
        // Should a window refuse, the application runs on and a later close asks again.
        QTimer::singleShot(0, this, [this] { quitting_ = false; });
        return QObject::eventFilter(watched, event);
    }
    if (watched != &window_ || event->type() != QEvent::Close || quitting_ || !tray_.known() || tray_.inUse() ||
        !window_.isVisible()) {
        return QObject::eventFilter(watched, event);
    }
    const std::optional<std::size_t> answer = panels_.runAlert(alert());
    if (answer == keepRunning) {
        return QObject::eventFilter(watched, event);
    }
    event->ignore();
    if (answer == quit && quit_) {
        // After the alert's own loop has ended and the close has returned.
        QTimer::singleShot(0, this, [this] { quit_(); });
    }
    return true;
}

} // namespace RillvaneUI
