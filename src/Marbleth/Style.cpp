#include "Marbleth/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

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

QColor link(const QPalette& palette) {
    return readable(palette.color(QPalette::Link), palette);
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

namespace {

double channel(double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

QColor mixed(const QColor& from, const QColor& to, double share) {
    const auto mix = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                            static_cast<float>(mix(from.greenF(), to.greenF())),
                            static_cast<float>(mix(from.blueF(), to.blueF())));
}

// The colour as it shows over an opaque background.
QColor over(const QColor& top, const QColor& background) {
    QColor below = background;
    below.setAlphaF(1.0f);
    return mixed(below, QColor::fromRgbF(top.redF(), top.greenF(), top.blueF()), top.alphaF());
}

} // namespace

double contrast(const QColor& foreground, const QColor& background) {
    const double a = luminance(over(foreground, background));
    const double b = luminance(over(background, Qt::white));
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

namespace {

// `colour` over the window, mixed toward the window's text colour in small steps until it keeps `least` against the
// window, base and alternate base.
QColor standingOut(const QColor& colour, const QPalette& palette, double least) {
    const QColor backgrounds[] = {palette.color(QPalette::Window), palette.color(QPalette::Base),
                                  palette.color(QPalette::AlternateBase)};
    const QColor start = over(colour, palette.color(QPalette::Window));
    const QColor text = over(palette.color(QPalette::WindowText), palette.color(QPalette::Window));
    // A little above the threshold, so that rounding to 8-bit channels never takes it below.
    const auto enough = [&](const QColor& candidate) {
        return std::all_of(std::begin(backgrounds), std::end(backgrounds),
                           [&](const QColor& background) { return contrast(candidate, background) >= least + 0.05; });
    };
    for (int step = 0; step <= 40; ++step) {
        const QColor candidate = mixed(start, text, step / 40.0);
        if (enough(candidate)) {
            return candidate.toRgb();
        }
    }
    return text.toRgb();
}

// The colour `make` gives for `palette`, worked out once for each palette rather than at every paint of a control:
// the last palette asked for is kept with its colour (widgets are drawn on one thread, and most share a palette).
template <typename Make> QColor forPalette(std::pair<qint64, QColor>& last, const QPalette& palette, Make make) {
    if (last.first != palette.cacheKey()) {
        last = {palette.cacheKey(), make()};
    }
    return last.second;
}

} // namespace

QColor readable(const QColor& colour, const QPalette& palette) {
    return standingOut(colour, palette, minimumContrast);
}

QColor outline(const QPalette& palette) {
    thread_local std::pair<qint64, QColor> last{-1, {}};
    return forPalette(last, palette,
                      [&] { return standingOut(palette.color(QPalette::Window), palette, minimumControlContrast); });
}

QColor focusRing(const QPalette& palette) {
    thread_local std::pair<qint64, QColor> last{-1, {}};
    return forPalette(last, palette,
                      [&] { return standingOut(palette.color(QPalette::Highlight), palette, minimumControlContrast); });
}

QColor secondary(const QPalette& palette) {
    return readable(palette.color(QPalette::PlaceholderText), palette);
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

void dialog(QWidget& dialog) {
    // The hints tell the window manager which buttons to draw; a dialog type alone leaves that to it.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setWindowModality(dialog.parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
}

} // namespace Marbleth::Style
