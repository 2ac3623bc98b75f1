#pragma once

// For tests of the windows' views: the application object as the application makes it, offscreen, with the icon
// theme the windows fall back on, and lookups of a view's parts by object name.

#include "Rillvane/UI/IconTheme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <stdexcept>
#include <gtest/gtest.h>

namespace ViewTesting {

// The one application object of the test process, made on first use. It is never destroyed: at exit Qt's own
// caches, made after it and so destroyed before it, would be gone when its destructor cleans them up.
inline void ensureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "RillvaneTests";
        static char* argv[] = {name, nullptr};
        static QApplication* application = new QApplication(argc, argv);
        (void)application;
    }
    Rillvane::IconTheme::install();
}

// The view's part of type W named `name`; fails the test when there is none.
template <class W> W& part(QWidget& view, const char* name) {
    W* found = view.findChild<W*>(QString::fromLatin1(name));
    if (found == nullptr) {
        ADD_FAILURE() << "no part named " << name;
        throw std::runtime_error(name);
    }
    return *found;
}

} // namespace ViewTesting
