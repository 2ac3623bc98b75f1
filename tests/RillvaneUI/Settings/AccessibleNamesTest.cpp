// What assistive technology hears of the Connections pane's controls: each by its label, never by its value.

#include "Marbleth/Accessibility.h"
#include "PaneFixture.h"
#include "RillvaneUI/Settings/ConnectionsPane.h"

#include <QAccessible>
#include <QComboBox>
#include <QToolButton>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

std::string accessibleName(QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible != nullptr ? accessible->text(QAccessible::Name).toStdString() : std::string("<none>");
}

class AccessibleNamesTest : public SettingsPanes::PaneTest {
protected:
    AccessibleNamesTest() { Marbleth::Accessibility::install(); }
};

TEST_F(AccessibleNamesTest, ThePickersAreNamedByTheirLabelsAndTheStepperByWhatItsButtonsDo) {
    RillvaneUI::ConnectionsPane pane(settings);
    EXPECT_EQ(accessibleName(pane.connections()), "Most connections for each download");
    EXPECT_EQ(accessibleName(pane.perServer()), "Connections to one server");
    EXPECT_EQ(accessibleName(pane.upTo()), "Up to");
    std::set<std::string> buttons;
    for (QToolButton* button : pane.findChildren<QToolButton*>()) {
        buttons.insert(accessibleName(button));
    }
    EXPECT_TRUE(buttons.contains("More downloads at once"));
    EXPECT_TRUE(buttons.contains("Fewer downloads at once"));
    // Every control the pane shows has a name.
    for (QWidget* control : pane.findChildren<QWidget*>()) {
        if (qobject_cast<QComboBox*>(control) != nullptr || qobject_cast<QAbstractButton*>(control) != nullptr) {
            EXPECT_FALSE(accessibleName(control).empty()) << control->metaObject()->className();
        }
    }
}

} // namespace
