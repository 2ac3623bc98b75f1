/*
 * Checks the icon a path gets, first by the name of the theme icon chosen, then, with no theme to
 * take one from, by the pixels drawn instead. The fixture gives both tests the application object
 * and a temporary home, in which the first test makes real folders and a file. The second test
 * changes the icon theme of the whole process while it asks for its icons and puts it back before
 * it checks them.
 */
#include "Rillvane/UI/FileIcon.h"

#include "Rillvane/UI/ViewTesting.h"
#include "support/TempHome.h"

#include <QIcon>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class FileIconTest : public ::testing::Test {
protected:
    FileIconTest() { ViewTesting::ensureApplication(); }

    TestSupport::TempHome home;
};

// What is on disk outweighs the caller's flag: bundle.zip gets the same icon with the flag true or
// false.
TEST_F(FileIconTest, TakesTheThemeIconOfTheUserFolderElseOfTheType) {
    std::filesystem::create_directories(home.home() / "Downloads");
    std::filesystem::create_directories(home.home() / "Plain");
    // The temporary stream closes at the end of the statement, so the file is complete before an
    // icon is asked for.
    std::ofstream(home.home() / "Plain" / "bundle.zip") << "PK";
    struct Case {
        std::filesystem::path path;
        bool isFolder;
        std::string icon;
    };
    const std::vector<Case> cases = {
        {home.home(), true, "user-home"},
        {home.home() / "Downloads", true, "folder-download"},
        {home.home() / "Plain", true, "inode-directory"},
        // Not there yet: a folder by what the caller knows of it.
        {home.home() / "Not Made Yet", true, "inode-directory"},
        // The theme has no icon for zip archives; their generic one stands in.
        {home.home() / "Plain" / "bundle.zip", false, "package-x-generic"},
        // A file where a folder was expected is shown as the file it is.
        {home.home() / "Plain" / "bundle.zip", true, "package-x-generic"},
    };
    for (const Case& c : cases) {
        const QIcon icon = Rillvane::fileIcon(c.path, c.isFolder);
        EXPECT_FALSE(icon.isNull()) << c.path;
        EXPECT_EQ(icon.name().toStdString(), c.icon) << c.path;
    }
}

TEST_F(FileIconTest, IsDrawnWhenTheThemeHasNoIconForIt) {
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    const QIcon folder = Rillvane::fileIcon(home.home(), true);
    const QIcon page = Rillvane::fileIcon(home.home() / "notes.txt", false);
    // Put back before the first assertion, since a failed ASSERT returns at once and would leave
    // later tests without a theme.
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);

    for (const QIcon& icon : {folder, page}) {
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(16, 16).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // A transparent pixmap is not null, so the pixels that show something are counted.
                painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        EXPECT_GT(painted, 40) << "an empty box";
    }
    EXPECT_NE(folder.pixmap(16, 16).toImage(), page.pixmap(16, 16).toImage());
}

} // namespace
