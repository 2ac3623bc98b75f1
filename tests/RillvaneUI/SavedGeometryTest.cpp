/*
 * Checks that SavedGeometry keeps a window's frame in Defaults under a name and gives it to the
 * next window made with that name.
 */
#include "RillvaneUI/SavedGeometry.h"

#include "support/TempHome.h"
#include "support/WidgetApplication.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(SavedGeometryTest, AFrameMovedAndResizedInOneRunIsTheFrameOfTheNext) {
    TestSupport::widgetApplication();
    TestSupport::TempHome home;
    System::Defaults defaults(home.config() / "Rillvane" / "defaults.json");
    {
        QWidget window;
        window.resize(680, 480);
        RillvaneUI::SavedGeometry geometry(window, defaults, "RillvaneSettings");
        EXPECT_FALSE(defaults.data("RillvaneSettings")) << "nothing saved before the window shows";
        window.show();
        window.setGeometry(40, 50, 700, 500);
        window.close();
        EXPECT_TRUE(defaults.data("RillvaneSettings"));
    }
    // Opened anew on the same file, as a later run would, so the 700 by 500 below must have been
    // written to disk.
    System::Defaults reopened(home.config() / "Rillvane" / "defaults.json");
    QWidget next;
    next.resize(680, 480);
    RillvaneUI::SavedGeometry geometry(next, reopened, "RillvaneSettings");
    EXPECT_EQ(next.size(), QSize(700, 500));
    // Frames are kept by name, so saving one window's leaves another's unset.
    EXPECT_FALSE(reopened.data("RillvaneDownloads"));
}

} // namespace
