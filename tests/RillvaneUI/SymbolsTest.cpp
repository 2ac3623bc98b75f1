// The icon table: every symbol the windows name is in it, and each one maps to an icon the installed theme has or
// is drawn, never an empty box.

#include "RillvaneUI/Symbols.h"

#include "RillvaneShell/Releases.h"
#include "support/WidgetApplication.h"

#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace RillvaneUI;

// How many pixels of the image are not transparent.
int drawnPixels(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return drawn;
}

// The release notes are read at run time, so a symbol given to a new feature is tested with no
// change here. The callback passed to Releases::all does nothing, since just the features' symbols
// are read. A symbol that two features share is listed, and tested, twice.
std::vector<std::string> shownSymbols() {
    std::vector<std::string> symbols{"dialog-warning-symbolic", "hourglass"};
    for (const auto& release : RillvaneShell::Releases::all([](RillvaneShell::SettingsPane) {})) {
        for (const auto& feature : release.features) {
            symbols.push_back(feature.symbol);
        }
    }
    return symbols;
}

TEST(Symbols, EverySymbolShownIsInTheTableAndDrawsInItsColour) {
    TestSupport::widgetApplication();
    Symbols::prepareTheme();
    for (const std::string& symbol : shownSymbols()) {
        ASSERT_TRUE(Symbols::known(symbol)) << symbol;
        // A symbol without a theme name skips this check and is held to the pixel checks below
        // alone.
        if (const auto name = Symbols::themeName(symbol)) {
            EXPECT_TRUE(QIcon::hasThemeIcon(QString::fromStdString(*name))) << symbol << " as " << *name;
        }
        const QPixmap image = Symbols::image(symbol, 20, QColor(0, 0, 255));
        // size() counts device pixels, so this expects an application ratio of 1: at 2, a 20-point
        // image would be 40 by 40.
        ASSERT_EQ(image.size(), QSize(20, 20)) << symbol;
        EXPECT_GT(drawnPixels(image), 10) << symbol;
        const QImage pixels = image.toImage();
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                const QRgb pixel = pixels.pixel(x, y);
                // Soft edges have a lower alpha, where converting the stored colour can round it,
                // so the exact blue is asked of fully opaque pixels.
                if (qAlpha(pixel) == 255) {
                    EXPECT_EQ(pixel, qRgb(0, 0, 255)) << symbol << " is tinted";
                }
            }
        }
    }
}

TEST(Symbols, AnUnknownSymbolStillDrawsSomething) {
    TestSupport::widgetApplication();
    EXPECT_FALSE(Symbols::known("no.such.symbol"));
    EXPECT_GT(drawnPixels(Symbols::image("no.such.symbol", 20, Qt::black)), 10);
}

} // namespace
