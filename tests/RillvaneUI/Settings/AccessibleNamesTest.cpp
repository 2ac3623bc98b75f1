// What assistive technology hears of the settings panes' controls: each by its label, never by its value, and a
// rule's controls with their rule.

#include "Marbleth/Accessibility.h"
#include "Marbleth/SettingsWindow.h"
#include "PaneFixture.h"
#include "RillvaneUI/Settings/ConnectionsPane.h"
#include "RillvaneUI/Settings/RuleRow.h"
#include "RillvaneUI/Settings/RulesPane.h"
#include "RillvaneUI/Settings/SettingsView.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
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
    // Installed before a test makes its pane, so that the names are already in force when the
    // first control is asked for its own.
    AccessibleNamesTest() { Marbleth::Accessibility::install(); }
};

TEST_F(AccessibleNamesTest, ThePickersAreNamedByTheirLabelsAndTheStepperByWhatItsButtonsDo) {
    RillvaneUI::ConnectionsPane pane(settings);
    EXPECT_EQ(accessibleName(pane.connections()), "Most connections for each download");
    EXPECT_EQ(accessibleName(pane.perServer()), "Connections to one server");
    EXPECT_EQ(accessibleName(pane.upTo()), "Up to");
    // Collected as a set because the stepper's buttons are looked for by name, in whatever order
    // findChildren() returns them.
    std::set<std::string> buttons;
    for (QToolButton* button : pane.findChildren<QToolButton*>()) {
        buttons.insert(accessibleName(button));
    }
    EXPECT_TRUE(buttons.contains("More downloads at once"));
    EXPECT_TRUE(buttons.contains("Fewer downloads at once"));
    // Every control the pane shows has a name.
    for (QWidget* control : pane.findChildren<QWidget*>()) {
        // Only pickers and buttons are asked; labels, containers and the inner parts of controls
        // are left out.
        if (qobject_cast<QComboBox*>(control) != nullptr || qobject_cast<QAbstractButton*>(control) != nullptr) {
            EXPECT_FALSE(accessibleName(control).empty()) << control->metaObject()->className();
        }
    }
}

TEST_F(AccessibleNamesTest, EachRulesControlsAreNamedWithTheirRule) {
    RillvaneEngine::Config config;
    config.rules.rules = {RillvaneCore::Rule("a", RillvaneCore::Rule::Match::kind(RillvaneCore::FileKind::video)),
                          RillvaneCore::Rule("b", RillvaneCore::Rule::Match::site("example.com"))};
    // Stored before the pane is made, so that it has both rules when it builds its rows.
    store(config);
    RillvaneUI::RulesPane pane(settings, panels);
    pane.show();
    // Rows are taken by index below, so the test has to stop here if there are fewer than two.
    ASSERT_EQ(pane.rows().size(), 2u);
    const RillvaneUI::RuleRow& site = *pane.rows()[1];
    // Rows count from 0 but are spoken from 1, so the row at index 1 is "rule 2". The buttons also
    // say what the rule matches, which tells them apart when heard out of context.
    EXPECT_EQ(accessibleName(site.field()), "From, rule 2");
    EXPECT_EQ(accessibleName(site.removeButton()), "Remove rule 2, From example.com");
    EXPECT_EQ(accessibleName(site.choose()), "Choose a folder for rule 2, From example.com");
    EXPECT_EQ(accessibleName(pane.rows()[0]->removeButton()), "Remove rule 1, Video");
    EXPECT_EQ(accessibleName(pane.rows()[0]->kind()), "Kind, rule 1");
    // No two controls of the pane sound alike.
    std::set<std::string> names;
    // One set serves both rows, so a name repeated in another rule fails just as one repeated
    // within a rule does.
    for (const RillvaneUI::RuleRow* row : pane.rows()) {
        for (QWidget* part : row->tabOrder()) {
            const std::string name = accessibleName(part);
            EXPECT_FALSE(name.empty());
            EXPECT_TRUE(names.insert(name).second) << name;
        }
    }
}

// Every Tab stop of the settings window, on every pane, is a control that shows and has a name.
TEST_F(AccessibleNamesTest, NoTabStopOfTheSettingsWindowIsInvisibleOrUnnamed) {
    // The view follows this router, which lets the test turn to each pane without clicking through
    // the window.
    RillvaneUI::SettingsRouter router;
    RillvaneUI::SettingsView view(
        RillvaneUI::SettingsView::Services{settings, router, panels, loginItem, updates, whatsNew, {}, {}});
    view.resize(680, 620);
    view.show();
    for (const auto pane :
         {RillvaneShell::SettingsPane::general, RillvaneShell::SettingsPane::files, RillvaneShell::SettingsPane::rules,
          RillvaneShell::SettingsPane::connections, RillvaneShell::SettingsPane::about}) {
        router.setPane(pane);
        // Lets the view finish changing panes before its widgets are examined.
        QCoreApplication::processEvents();
        for (QWidget* widget : view.findChildren<QWidget*>()) {
            // Leaves out what Tab can't reach: widgets that don't take focus by Tab, disabled
            // ones, and those hidden within the view, such as the controls of a pane not being
            // shown.
            if ((widget->focusPolicy() & Qt::TabFocus) == 0 || !widget->isVisibleTo(&view) || !widget->isEnabled()) {
                continue;
            }
            EXPECT_FALSE(accessibleName(widget).empty())
                << widget->metaObject()->className() << " " << widget->objectName().toStdString();
            // Lists and other item views are scroll areas by inheritance but rightly take the
            // focus, so they are let through. Anything else built on a scroll area would be a stop
            // with nothing to operate.
            EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(widget) != nullptr &&
                          qobject_cast<QAbstractItemView*>(widget) == nullptr,
                      false)
                << "a scroll area is no Tab stop";
        }
    }
}

} // namespace
