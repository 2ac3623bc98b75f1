#pragma once

// The one QApplication of a test process that shows widgets, offscreen.

#include <QApplication>
#include <cstdlib>

namespace TestSupport {

// Made on first use and never destroyed: input devices that QTest registers are the application's children, and
// deleting them from an exit handler, after Qt's own registry of devices is gone, would crash. It stays reachable,
// so the leak checker does not count it.
inline QApplication& widgetApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "RillvaneWidgetTests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

} // namespace TestSupport
