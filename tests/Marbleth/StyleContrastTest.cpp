// Every text keeps a WCAG AA contrast (4.5:1) against what it is drawn on, in a light and a dark palette: the
// secondary colour the views derive for footers and second lines, and the fixed red and green of statuses.

#include "Marbleth/Style.h"
#include "support/WidgetApplication.h"

#include <QImage>
#include <QLabel>
#include <QStyle>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace Style = Marbleth::Style;

// Qt's own placeholder colour: the text colour at half opacity, the 2.85:1 footers had before.
QPalette palette(QColor window, QColor text, QColor base, QColor alternate) {
    QPalette made = TestSupport::widgetApplication().style()->standardPalette();
    made.setColor(QPalette::Window, window);
    made.setColor(QPalette::WindowText, text);
    made.setColor(QPalette::Base, base);
    made.setColor(QPalette::AlternateBase, alternate);
    made.setColor(QPalette::Text, text);
    QColor placeholder = text;
    placeholder.setAlpha(128);
    made.setColor(QPalette::PlaceholderText, placeholder);
    return made;
}

struct Case {
    std::string name;
    QPalette palette;
};

std::vector<Case> palettes() {
    return {
        {"the style's own", TestSupport::widgetApplication().style()->standardPalette()},
        {"light", palette(QColor(0xEF, 0xEF, 0xEF), Qt::black, Qt::white, QColor(0xF7, 0xF7, 0xF7))},
        {"dark", palette(QColor(0x1F, 0x1F, 0x1F), QColor(0xE6, 0xE6, 0xE6), QColor(0x2A, 0x2A, 0x2A),
                         QColor(0x33, 0x33, 0x33))},
    };
}

TEST(StyleContrastTest, TheRatioIsWcags) {
    EXPECT_NEAR(Style::contrast(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(Style::contrast(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(Style::contrast(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    // Black at half opacity over white shows as mid grey.
    EXPECT_NEAR(Style::contrast(QColor(0, 0, 0, 128), Qt::white), Style::contrast(QColor(127, 127, 127), Qt::white),
                0.05);
}

TEST(StyleContrastTest, SecondaryAndStatusTextsStandOutFromEveryBackground) {
    for (const Case& c : palettes()) {
        SCOPED_TRACE(c.name);
        const QColor secondary = Style::secondary(c.palette);
        const QColor red = Style::readable(Style::red(), c.palette);
        const QColor green = Style::readable(QColor(0x28, 0xA7, 0x45), c.palette);
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase}) {
            const QColor background = c.palette.color(role);
            EXPECT_GE(Style::contrast(secondary, background), Style::minimumContrast) << role;
            EXPECT_GE(Style::contrast(red, background), Style::minimumContrast) << role;
            EXPECT_GE(Style::contrast(green, background), Style::minimumContrast) << role;
        }
        // Still secondary: no darker than the text itself on a light window, no lighter on a dark one.
        EXPECT_LT(Style::contrast(secondary, c.palette.color(QPalette::Window)),
                  Style::contrast(c.palette.color(QPalette::WindowText), c.palette.color(QPalette::Window)));
    }
}

// A footnote-sized secondary label as drawn: the glyph pixel that differs most from the background is the text's
// own colour where a stem covers it whole, and that pixel keeps the contrast.
TEST(StyleContrastTest, ADrawnSecondaryLabelKeepsTheContrast) {
    for (const Case& c : palettes()) {
        SCOPED_TRACE(c.name);
        QLabel label(QStringLiteral("Saves your settings to a file, for a backup or another computer. HIJLT"));
        label.setPalette(c.palette);
        label.setAutoFillBackground(true);
        label.setFont(Style::font(Style::Text::footnote));
        Style::secondaryText(label);
        label.adjustSize();
        const QImage image = label.grab().toImage();
        const QColor background = c.palette.color(QPalette::Window);
        double most = 1.0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                most = std::max(most, Style::contrast(image.pixelColor(x, y), background));
            }
        }
        EXPECT_GE(most, Style::minimumContrast);
    }
}

} // namespace
