/*
 * Numbers windows by storing the number on the window itself as a dynamic property, so it goes
 * away with the window and no table has to be kept in step. An event filter on the application
 * sees windows being shown and passes them to of(), which leaves a number already given unchanged.
 * The listing picks out the windows a user would know by title and sorts them by that number.
 */
#include "RillvaneUI/WindowNumbers.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace RillvaneUI::WindowNumbers {
namespace {

constexpr const char* property = "rillvaneWindowNumber";

// The last number handed out; it is raised before use, so the first window gets 1.
std::int64_t last = 0;

bool listed(const QWidget& widget) {
    // Qt counts a minimised window as visible, so it stays in the list.
    if (!widget.isWindow() || !widget.isVisible() || widget.windowTitle().isEmpty() || isTrayIcon(widget)) {
        return false;
    }
    const Qt::WindowType type = widget.windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
}

class Watcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees events of every object in the application, child widgets included. The
        // isWidgetType() test is what makes the cast below valid.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow()) {
                of(*widget);
            }
        }
        // Returning false lets the event go on to its receiver; true would stop windows from
        // getting their show events.
        return false;
    }
};

} // namespace

bool isTrayIcon(const QWidget& window) {
    // Qt's XEmbed tray icon: a frameless top-level window of that name, placed by the tray and not the window
    // manager.
    return window.objectName() == QLatin1String("QSystemTrayIconSys") ||
           window.windowFlags().testFlag(Qt::BypassWindowManagerHint);
}

std::int64_t of(QWidget& window) {
    const QVariant given = window.property(property);
    if (given.isValid()) {
        return given.toLongLong();
    }
    const std::int64_t number = ++last;
    window.setProperty(property, QVariant::fromValue<qint64>(number));
    return number;
}

void watch() {
    static bool watching = false;
    // Without an application the flag stays unset, so a later call can still install the filter.
    if (watching || QApplication::instance() == nullptr) {
        return;
    }
    watching = true;
    // Parented to the application, which goes last.
    QApplication::instance()->installEventFilter(new Watcher(QApplication::instance()));
}

std::vector<QWidget*> titledWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (listed(*widget)) {
            windows.push_back(widget);
        }
    }
    std::stable_sort(windows.begin(), windows.end(), [](QWidget* a, QWidget* b) { return of(*a) < of(*b); });
    return windows;
}

} // namespace RillvaneUI::WindowNumbers
