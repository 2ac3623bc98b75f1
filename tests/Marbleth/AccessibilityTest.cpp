// What assistive technology hears of combo boxes, windows and the settings frame.

#include "Marbleth/Accessibility.h"

#include "Marbleth/SettingsForm.h"
#include "Marbleth/SettingsWindow.h"
#include "SettingsTestSupport.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScrollArea>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Windows of the application's own kinds, as its views are.
class OwnWindow final : public QWidget {
    Q_OBJECT
};
// Built on a Qt class with behaviour of its own, so the role is also checked for a window that
// isn't a plain QWidget.
class OwnScrollingWindow final : public QScrollArea {
    Q_OBJECT
};

// Qt keeps the interface and owns it, so callers must not delete it.
QAccessibleInterface& accessible(QObject& object) {
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(&object);
    EXPECT_NE(found, nullptr);
    return *found;
}

std::string name(QObject& object) {
    return accessible(object).text(QAccessible::Name).toStdString();
}

class AccessibilityTest : public ::testing::Test {
protected:
    // The order matters: the application must exist, and the installation must be done, before a
    // test asks for an interface.
    AccessibilityTest() {
        SettingsTests::application();
        Marbleth::Accessibility::install();
    }
};

TEST_F(AccessibilityTest, AComboBoxIsNamedByItsLabelAndShowsItsValue) {
    Marbleth::SettingsForm form;
    Marbleth::SettingsSection* section = form.addSection();
    auto* box = new QComboBox;
    box->addItems({QStringLiteral("4"), QStringLiteral("8")});
    // The second item, "8", is chosen, so name and value are different texts and can't be mistaken
    // for each other.
    box->setCurrentIndex(1);
    section->addRow(QStringLiteral("Connections to one server"), box);
    EXPECT_EQ(box->accessibleName().toStdString(), "Connections to one server");
    EXPECT_EQ(name(*box), "Connections to one server") << "not its value";
    EXPECT_EQ(accessible(*box).text(QAccessible::Value).toStdString(), "8");
    EXPECT_EQ(accessible(*box).role(), QAccessible::ComboBox);
    ASSERT_NE(accessible(*box).actionInterface(), nullptr);
    EXPECT_TRUE(accessible(*box).actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // A name given before the row is kept.
    auto* named = new QComboBox;
    // Set before addRow, which must then not replace it with the row's label "Match".
    named->setAccessibleName(QStringLiteral("Kind"));
    section->addRow(QStringLiteral("Match"), named);
    EXPECT_EQ(name(*named), "Kind");
}

TEST_F(AccessibilityTest, TheApplicationsWindowsReportTheWindowRole) {
    OwnWindow window;
    OwnScrollingWindow scrolling;
    EXPECT_EQ(accessible(window).role(), QAccessible::Window);
    EXPECT_EQ(accessible(scrolling).role(), QAccessible::Window);
    // Inside a window, the same kinds are what Qt makes of them; a menu stays a menu.
    OwnWindow outer;
    auto* inner = new OwnWindow;
    // With a parent the widget is no longer a top-level window, and outer deletes it.
    inner->setParent(&outer);
    EXPECT_NE(accessible(*inner).role(), QAccessible::Window);
    // A menu is top-level too, so this shows that being top-level isn't enough for the window
    // role.
    QMenu menu;
    EXPECT_EQ(accessible(menu).role(), QAccessible::PopupMenu);
}

TEST_F(AccessibilityTest, TheSettingsSidebarIsNamed) {
    // The pages are empty labels and the last callback does nothing, as the test looks at the
    // sidebar alone.
    Marbleth::SettingsWindow frame(
        {{QStringLiteral("General"), QIcon()}, {QStringLiteral("About"), QIcon()}}, 170,
        [](std::size_t) { return std::make_unique<QLabel>(); }, [](std::size_t) {});
    auto* sidebar = frame.findChild<QListWidget*>();
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(name(*sidebar), "Sections");
}

} // namespace

#include "AccessibilityTest.moc"
