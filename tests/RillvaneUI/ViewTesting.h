#pragma once

// For tests of the windows' views: the widget application with the icon theme the windows use, and lookups of a
// view's parts by object name.

#include "RillvaneUI/Symbols.h"
#include "support/WidgetApplication.h"

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ViewTesting {

inline void ensureApplication() {
    TestSupport::widgetApplication();
    RillvaneUI::Symbols::prepareTheme();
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
