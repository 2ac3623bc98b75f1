/*
 * Checks which icon a path or a bare file name gets, and that the pixmaps kept for them stay right
 * when the look of the desktop changes. Paths lie in a temporary home, so user folders and
 * ordinary ones can be told apart. Theme icons are compared by name, while drawn and kept ones are
 * compared by their pixels. The theme and the palette belong to the whole application, so a test
 * that changes them saves them first and restores them before its first expectation, which keeps a
 * failure from spoiling later tests.
 */
#include "RillvaneUI/FileIcon.h"

#include "RillvaneUI/ViewTesting.h"
#include "support/TempHome.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The home is a member and so exists before the constructor's body runs; the application is asked
// for only after that.
class FileIconTest : public ::testing::Test {
protected:
    // Qt needs an application object before it can make pixmaps or use a palette.
    FileIconTest() { ViewTesting::ensureApplication(); }

    TestSupport::TempHome home;
};

TEST_F(FileIconTest, TakesTheThemeIconOfTheUserFolderElseOfTheType) {
    std::filesystem::create_directories(home.home() / "Downloads");
    std::filesystem::create_directories(home.home() / "Plain");
    // The stream is a temporary, so the file is written and closed by the end of this line, before
    // an icon is asked for.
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
        const QIcon icon = RillvaneUI::fileIcon(c.path, c.isFolder);
        EXPECT_FALSE(icon.isNull()) << c.path;
        EXPECT_EQ(icon.name().toStdString(), c.icon) << c.path;
    }
}

// Both the theme and the fallback theme are replaced, since an icon found in the fallback would
// hide that nothing was drawn.
TEST_F(FileIconTest, IsDrawnWhenTheThemeHasNoIconForIt) {
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    const QIcon folder = RillvaneUI::fileIcon(home.home(), true);
    const QIcon page = RillvaneUI::fileIcon(home.home() / "notes.txt", false);
    // Restored before the checks, because the assertion in the loop can leave the test early.
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);

    // An icon that isn't null can still paint nothing, so the pixels that aren't fully transparent
    // are counted: more than 40 of the 256 in a 16 by 16 image.
    for (const QIcon& icon : {folder, page}) {
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(16, 16).toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        EXPECT_GT(painted, 40) << "an empty box";
    }
    EXPECT_NE(folder.pixmap(16, 16).toImage(), page.pixmap(16, 16).toImage());
}

// A download's row knows only the name: it gets the icon the same file would have on disk.
TEST_F(FileIconTest, ANameAloneGivesTheIconOfItsTypeAsTheFileWould) {
    // Besides plain suffixes, the names try capitals, no suffix, an unknown suffix and a double
    // one, where a.gz and a.tar.gz may be of different types.
    for (const char* name :
         {"report.pdf", "bundle.zip", "Notes.TXT", "no extension", "x.no-such-extension", "a.gz", "a.tar.gz"}) {
        SCOPED_TRACE(name);
        const QImage byName = RillvaneUI::fileTypePixmap(QString::fromUtf8(name), 32, 1).toImage();
        // This folder is never made, so the path version has nothing but the name to go by either.
        const QImage onDisk = RillvaneUI::fileIcon(home.home() / "not here" / name, false).pixmap(32, 32).toImage();
        EXPECT_FALSE(byName.isNull());
        EXPECT_EQ(byName, onDisk);
        EXPECT_EQ(RillvaneUI::fileIconPixmap(home.home() / "not here" / name, false, 32, 1).toImage(), onDisk);
    }
    // Guards the comparisons above, which would also hold if every name gave the same picture.
    EXPECT_NE(RillvaneUI::fileTypePixmap(QStringLiteral("a.pdf"), 32, 1).toImage(),
              RillvaneUI::fileTypePixmap(QStringLiteral("a.zip"), 32, 1).toImage());
    EXPECT_EQ(RillvaneUI::fileTypePixmap(QStringLiteral("a.pdf"), 32, 2).devicePixelRatio(), 2);
}

// Kept pixmaps follow what they were drawn from: a drawn icon takes the palette of the moment, not the first one.
TEST_F(FileIconTest, AKeptPixmapFollowsThePaletteAndTheTheme) {
    // Saved for the restore further down; the dark palette is a changed copy, so this one stays as
    // it was.
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    const QPalette palette = QGuiApplication::palette();
    const QImage themed = RillvaneUI::fileTypePixmap(QStringLiteral("a.pdf"), 16, 1).toImage();
    QIcon::setThemeName(QStringLiteral("no-such-theme"));
    QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
    // Asks for the same name, size and scale as before the theme changed. A pixmap kept by those
    // alone would come back here and equal the themed one.
    const QImage light = RillvaneUI::fileTypePixmap(QStringLiteral("a.pdf"), 16, 1).toImage();
    const QImage lightFolder = RillvaneUI::fileIconPixmap(home.home(), true, 16, 1).toImage();
    QPalette dark = palette;
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Highlight, QColor(20, 60, 120));
    QGuiApplication::setPalette(dark);
    const QImage darkPage = RillvaneUI::fileTypePixmap(QStringLiteral("a.pdf"), 16, 1).toImage();
    const QImage darkFolder = RillvaneUI::fileIconPixmap(home.home(), true, 16, 1).toImage();
    QGuiApplication::setPalette(palette);
    QIcon::setThemeName(theme);
    QIcon::setFallbackThemeName(fallback);

    EXPECT_NE(themed, light);
    EXPECT_NE(light, darkPage);
    EXPECT_NE(lightFolder, darkFolder);
    // With everything restored, the first picture must return, not the last one drawn.
    EXPECT_EQ(RillvaneUI::fileTypePixmap(QStringLiteral("a.pdf"), 16, 1).toImage(), themed);
}

} // namespace
