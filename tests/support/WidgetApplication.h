#pragma once

// Header-only: for test executables that link Qt Widgets.
#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

namespace TestSupport {

// The process's one application object for widgets, without a display; made on first use unless something else
// made it first. It is never destroyed: Qt's own globals (the icon loader among them) are gone by the time static
// objects are, and an application destroyed after them crashes the exit.
inline void widgetApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "RillvaneWidgetTests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

} // namespace TestSupport
