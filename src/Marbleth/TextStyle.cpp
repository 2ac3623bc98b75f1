#include "Marbleth/TextStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

namespace Marbleth::TextStyle {

int pixelSize(Style style) {
    switch (style) {
    case Style::largeTitle: return 26;
    case Style::title: return 22;
    case Style::title2: return 17;
    case Style::title3: return 15;
    case Style::headline: return 13;
    case Style::body: return 13;
    case Style::callout: return 12;
    case Style::subheadline: return 11;
    case Style::footnote:
    case Style::caption:
    case Style::caption2: return 10;
    }
    return 13;
}

QFont font(Style style, bool bold) {
    QFont made = QApplication::font();
    made.setPixelSize(pixelSize(style));
    if (bold) {
        made.setWeight(QFont::Bold);
    } else if (style == Style::headline) {
        made.setWeight(QFont::DemiBold);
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

QColor secondary(const QPalette& palette, double opacity) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor red() {
    return QColor(0xFF, 0x3B, 0x30);
}

void setForeground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
    }
    widget.setPalette(palette);
}

} // namespace Marbleth::TextStyle
