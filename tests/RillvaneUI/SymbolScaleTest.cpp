// The symbols drawn at the display's scale: at 1, 1.25, 1.5 and 2 device pixels per logical pixel a symbol painted
// into a 16-point square stays in that square, and is the theme's own drawing at the largest whole multiple of its
// 16-pixel grid that fits, centred on a whole pixel (sharp: every stroke on whole device pixels).

#include "RillvaneUI/Symbols.h"
#include "support/WidgetApplication.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <string>

namespace {

// The painted pixels' bounds in device pixels.
QRect paintedBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

TEST(SymbolScale, ASymbolIsItsLogicalSizeAndSharpAtEveryScale) {
    TestSupport::widgetApplication();
    RillvaneUI::Symbols::prepareTheme();
    for (const char* symbol : {"emblem-system-symbolic", "folder-symbolic", "media-playlist-shuffle-symbolic",
                               "network-workgroup-symbolic", "help-about-symbolic", "folder-open-symbolic"}) {
        const QIcon theme = QIcon::fromTheme(QString::fromLatin1(symbol));
        ASSERT_FALSE(theme.isNull()) << symbol << " is in the icon theme";
        for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(symbol) + " at " + std::to_string(ratio));
            const int side = qRound(16 * ratio);
            QImage canvas(QSize(40, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
            canvas.setDevicePixelRatio(ratio);
            canvas.fill(Qt::transparent);
            {
                QPainter painter(&canvas);
                RillvaneUI::Symbols::icon(symbol).paint(&painter, QRect(8, 8, 16, 16));
            }
            const QRect square(qRound(8 * ratio), qRound(8 * ratio), side, side);
            const int grid = side / 16 * 16;
            const QPoint at = square.topLeft() + QPoint((side - grid) / 2, (side - grid) / 2);
            const QRect bounds = paintedBounds(canvas);
            ASSERT_FALSE(bounds.isEmpty());
            EXPECT_TRUE(square.contains(bounds)) << "drawn over " << bounds.width() << " × " << bounds.height()
                                                 << " device pixels from " << bounds.x() << ", " << bounds.y();
            EXPECT_GE(bounds.width(), side / 2 - 1) << "not drawn small";
            // The theme's drawing at exactly the grid's multiple, alpha for alpha.
            const QImage reference =
                theme.pixmap(QSize(grid, grid), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            ASSERT_EQ(reference.size(), QSize(grid, grid));
            int differing = 0;
            for (int y = 0; y < grid; ++y) {
                for (int x = 0; x < grid; ++x) {
                    const int drawnAlpha = qAlpha(canvas.pixel(at.x() + x, at.y() + y));
                    differing += std::abs(drawnAlpha - qAlpha(reference.pixel(x, y))) > 8 ? 1 : 0;
                }
            }
            EXPECT_EQ(differing, 0) << "pixels that differ from the theme's drawing at " << grid << " pixels";
        }
    }
}

// The straight-edged "+" of the toolbar has no half-covered pixel at any scale, in a
// 16-point square as in the toolbar's 24-point one.
TEST(SymbolScale, StraightStrokesLandOnWholeDevicePixels) {
    TestSupport::widgetApplication();
    RillvaneUI::Symbols::prepareTheme();
    for (const char* symbol : {"list-add-symbolic"}) {
        for (const int points : {16, 24}) {
            for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
                SCOPED_TRACE(std::string(symbol) + " at " + std::to_string(points) + " points, ratio " +
                             std::to_string(ratio));
                QImage canvas(QSize(40, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
                canvas.setDevicePixelRatio(ratio);
                canvas.fill(Qt::transparent);
                {
                    QPainter painter(&canvas);
                    RillvaneUI::Symbols::icon(symbol).paint(&painter, QRect(8, 8, points, points));
                }
                int partial = 0;
                int solid = 0;
                for (int y = 0; y < canvas.height(); ++y) {
                    for (int x = 0; x < canvas.width(); ++x) {
                        const int alpha = qAlpha(canvas.pixel(x, y));
                        partial += alpha > 16 && alpha < 239 ? 1 : 0;
                        solid += alpha >= 239 ? 1 : 0;
                    }
                }
                EXPECT_GT(solid, 0);
                EXPECT_EQ(partial, 0) << "half-covered pixels";
            }
        }
    }
}

// A symbol's image for a label is its logical size at the application's ratio, whatever that is.
TEST(SymbolScale, AnImageIsItsLogicalSize) {
    TestSupport::widgetApplication();
    for (const char* symbol : {"folder-symbolic", "hourglass", "no-such-symbol"}) {
        const QPixmap image = RillvaneUI::Symbols::image(symbol, 20, Qt::black);
        EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(20, 20)) << symbol;
    }
}

} // namespace
