/*
 * Maps text styles to fonts and colours. Fonts start from the application's or the system's
 * fixed-width font on each call and change only size and, for the former, weight, so the family
 * follows the current setting.
 */
#include "Marbleth/TextStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace Marbleth::TextStyle {

int pixelSize(Style style) {
    switch (style) {
    case Style::largeTitle: return 26;
    case Style::title: return 22;
    case Style::title2: return 17;
    case Style::title3: return 15;
    case Style::headline:
    case Style::body: return 13;
    case Style::callout: return 12;
    case Style::subheadline: return 11;
    case Style::footnote:
    case Style::caption: return 10;
    }
    // Reached only by a value outside the enumerators, which gets the body size.
    return 13;
}

QFont font(Style style, bool bold) {
    QFont made = QGuiApplication::font();
    made.setPixelSize(pixelSize(style));
    // Bold takes precedence over the headline's own weight. Normal is set explicitly, so the
    // default font's weight doesn't carry over.
    if (bold) {
        made.setWeight(QFont::Bold);
    } else if (style == Style::headline) {
        made.setWeight(QFont::DemiBold);
    } else {
        made.setWeight(QFont::Normal);
    }
    return made;
}

QFont monospaced(Style style) {
    QFont made = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    made.setPixelSize(pixelSize(style));
    return made;
}

QColor secondary(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

QColor tertiary(const QPalette& palette) {
    return windowText(palette, 45);
}

QColor windowText(const QPalette& palette, int percent) {
    QColor colour = palette.color(QPalette::WindowText);
    // Replaces the palette colour's own alpha: 45 becomes 0.45. `percent` belongs between 0 and
    // 100.
    colour.setAlphaF(static_cast<float>(percent) / 100.0f);
    return colour;
}

QColor red() {
    return QColor(0xFF, 0x3B, 0x30);
}

} // namespace Marbleth::TextStyle
