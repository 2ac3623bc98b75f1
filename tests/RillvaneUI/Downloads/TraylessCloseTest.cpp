#include "RillvaneUI/Downloads/TraylessClose.h"

#include "RillvaneUI/StatusMenu/TrayPresence.h"
#include "support/ScriptedPanels.h"
#include "support/WidgetApplication.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <optional>

namespace RillvaneUI {
namespace {

class TraylessCloseTest : public testing::Test {
protected:
    TraylessCloseTest() {
        tray.set(false);
        new TraylessClose(window, tray, panels, [this] { ++quits; });
        window.setWindowTitle(QStringLiteral("Downloads"));
        window.show();
    }

    QApplication& application = TestSupport::widgetApplication();
    TrayPresence tray;
    TestSupport::ScriptedPanels panels;
    int quits = 0;
    QWidget window;
};

// Without a tray, closing asks: keep running (the window closes), quit (after the close has returned), or cancel
// and dismissing (the window stays).
TEST_F(TraylessCloseTest, WithoutATrayClosingAsksWhatToDo) {
    struct Case {
        const char* name;
        std::optional<std::size_t> answer;
        bool closed;
        int quits;
    };
    const Case cases[] = {
        {"keep running", TraylessClose::keepRunning, true, 0},
        {"quit", TraylessClose::quit, false, 1},
        {"cancel", TraylessClose::cancel, false, 0},
        {"dismissed", std::nullopt, false, 0},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.name);
        panels.alerts.clear();
        quits = 0;
        window.show();
        panels.alertAnswer = [&](const Marbleth::Alert&) { return given.answer; };
        window.close();
        QApplication::processEvents();
        ASSERT_EQ(panels.alerts.size(), 1u);
        EXPECT_EQ(panels.alerts.front(), TraylessClose::alert());
        EXPECT_EQ(window.isVisible(), !given.closed);
        EXPECT_EQ(quits, given.quits);
    }
    const Marbleth::Alert alert = TraylessClose::alert();
    EXPECT_EQ(alert.title, "Keep Rillvane running without a window?");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Keep Running", "Quit Rillvane", "Cancel"}));
    // Plain text, as alerts show it: no markup around the command.
    EXPECT_NE(alert.message.find("type rillvane show in a terminal"), std::string::npos);
}

// With a tray, and while the application quits (which closes every window), the window closes without a word.
TEST_F(TraylessCloseTest, WithATrayOrWhileQuittingItClosesAsAnyWindow) {
    tray.set(true);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(panels.alerts.empty());

    tray.set(false);
    window.show();
    QEvent quit(QEvent::Quit);
    // What the application sees first when it is told to quit; the closes of its windows follow.
    auto* filter = window.findChild<TraylessClose*>();
    ASSERT_NE(filter, nullptr);
    filter->eventFilter(QApplication::instance(), &quit);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(panels.alerts.empty());
    // The application ran on: the next close asks again.
    QApplication::processEvents();
    window.show();
    panels.alertAnswer = [](const Marbleth::Alert&) { return TraylessClose::cancel; };
    window.close();
    EXPECT_EQ(panels.alerts.size(), 1u);
    EXPECT_TRUE(window.isVisible());
}

} // namespace
} // namespace RillvaneUI
