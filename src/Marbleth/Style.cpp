#include "Marbleth/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Marbleth::Style {
namespace {

int pixels(Text style) {
    switch (style) {
    case Text::largeTitle:
        return 26;
    case Text::title:
        return 22;
    case Text::title2:
        return 17;
    case Text::title3:
        return 15;
    case Text::headline:
        return 13;
    case Text::body:
        return 13;
    case Text::callout:
        return 12;
    case Text::subheadline:
        return 11;
    case Text::footnote:
        return 10;
    case Text::caption:
        return 10;
    }
    return 13;
}

} // namespace

QFont font(Text style, bool bold) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels(style));
    if (bold) {
        font.setWeight(QFont::Bold);
    } else {
        font.setWeight(style == Text::headline ? QFont::DemiBold : QFont::Normal);
    }
    return font;
}

QFont sized(int pixels, QFont::Weight weight) {
    QFont made = QApplication::font();
    made.setPixelSize(pixels);
    made.setWeight(weight);
    return made;
}

QFont monospaced(Text style) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels(style));
    return font;
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

QColor secondary(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

QColor secondaryAt(const QPalette& palette, int percent) {
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(static_cast<float>(percent) / 100.0f);
    return colour;
}

QColor red() {
    return QColor(0xFF, 0x3B, 0x30);
}

void wrapping(QLabel& label, Text style, bool bold) {
    label.setFont(font(style, bold));
    label.setWordWrap(true);
    label.setTextFormat(Qt::PlainText);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label.setSizePolicy(policy);
}

QLabel* wrappingLabel(const std::string& value, Text style, QWidget* parent, bool bold) {
    auto* made = new QLabel(QString::fromStdString(value), parent);
    wrapping(*made, style, bold);
    return made;
}

QVBoxLayout& scrollingColumn(QScrollArea& area, QMargins margins, int spacing) {
    area.setFrameShape(QFrame::NoFrame);
    area.setWidgetResizable(true);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setObjectName("content");
    content->setFont(font(Text::body));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
    area.setWidget(content);
    return *column;
}

void secondaryText(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, secondary(palette));
    label.setPalette(palette);
}

void large(QPushButton& button) {
    button.setMinimumHeight(30);
    button.setMinimumWidth(button.sizeHint().width() + 12);
}

} // namespace Marbleth::Style
