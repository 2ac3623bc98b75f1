#pragma once

// The application object the widget tests need, made once per process without a display and kept to the end.

#include <QApplication>
#include <cstdlib>

namespace WidgetTesting {

inline void ensureApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "RillvaneTests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing a shown widget's platform state down in the exit handlers crashes Qt.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

// A first member for fixtures whose other members are widgets.
struct Application {
    Application() { ensureApplication(); }
};

} // namespace WidgetTesting
