#include "Marbleth/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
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
    return forPalette(last, palette, [&] {
        // A palette whose mid tone is its text colour (the high-contrast one) has outlines in that colour.
        if (palette.color(QPalette::Mid) == palette.color(QPalette::WindowText)) {
            return palette.color(QPalette::WindowText);
        }
        return standingOut(palette.color(QPalette::Window), palette, minimumControlContrast);
    });
}

QColor focusRing(const QPalette& palette) {
    thread_local std::pair<qint64, QColor> last{-1, {}};
    return forPalette(last, palette,
                      [&] { return standingOut(palette.color(QPalette::Highlight), palette, minimumControlContrast); });
}

QColor secondary(const QPalette& palette) {
    return readable(palette.color(QPalette::PlaceholderText), palette);
}

namespace {

constexpr QPalette::ColorGroup colourGroups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

// The selection of one colour group, taken toward black or white, whichever the highlighted text stands out from,
// until that text keeps 4.5:1 on it.
QColor readableSelection(const QColor& selection, const QColor& text) {
    const QColor start = over(selection, Qt::white);
    const QColor toward = luminance(over(text, start)) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step <= 40; ++step) {
        const QColor candidate = mixed(start, toward, step / 40.0);
        if (contrast(text, candidate) >= minimumContrast + 0.05) {
            return candidate.toRgb();
        }
    }
    return toward;
}

} // namespace

QPalette readablePalette(QPalette palette) {
    for (const QPalette::ColorGroup group : colourGroups) {
        const QColor text = palette.color(group, QPalette::HighlightedText);
        palette.setColor(group, QPalette::Highlight,
                         readableSelection(palette.color(group, QPalette::Highlight), text));
        if (group == QPalette::Disabled) {
            continue; // placeholders of a field that can't be used need no contrast
        }
        QPalette colours = palette;
        colours.setCurrentColorGroup(group);
        // A placeholder is drawn on the field's text background, which `readable` counts among the backgrounds.
        palette.setColor(group, QPalette::PlaceholderText,
                         readable(palette.color(group, QPalette::PlaceholderText), colours));
    }
    return palette;
}

QPalette highContrastPalette(bool dark) {
    const QColor back = dark ? QColor(Qt::black) : QColor(Qt::white);
    const QColor fore = dark ? QColor(Qt::white) : QColor(Qt::black);
    // A navy selection under white text on light, a yellow one under black text on dark: both far above 7:1, and
    // apart from the window and its text.
    const QColor selection = dark ? QColor(0xFF, 0xE0, 0x00) : QColor(0x00, 0x00, 0x80);
    const QColor selectedText = dark ? QColor(Qt::black) : QColor(Qt::white);
    const QColor link = dark ? QColor(0x80, 0xD0, 0xFF) : QColor(0x00, 0x00, 0xC0);
    const QColor placeholder = dark ? QColor(0xC8, 0xC8, 0xC8) : QColor(0x44, 0x44, 0x44);
    const QColor faded = dark ? QColor(0xA0, 0xA0, 0xA0) : QColor(0x60, 0x60, 0x60);
    QPalette palette(fore, back, fore, fore, fore, fore, fore, back, back);
    for (const QPalette::ColorGroup group : colourGroups) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? faded : fore;
        palette.setColor(group, QPalette::Window, back);
        palette.setColor(group, QPalette::Base, back);
        palette.setColor(group, QPalette::AlternateBase, back);
        palette.setColor(group, QPalette::Button, back);
        palette.setColor(group, QPalette::ToolTipBase, back);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::ToolTipText, fore);
        palette.setColor(group, QPalette::BrightText, fore);
        palette.setColor(group, QPalette::PlaceholderText, disabled ? faded : placeholder);
        // Fusion draws edges and frames from these: in the text colour, so every control's outline shows.
        for (const auto role : {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow}) {
            palette.setColor(group, role, fore);
        }
        palette.setColor(group, QPalette::Highlight, disabled ? faded : selection);
        palette.setColor(group, QPalette::HighlightedText, selectedText);
        palette.setColor(group, QPalette::Link, link);
        palette.setColor(group, QPalette::LinkVisited, link);
    }
    return palette;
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

void defaultButton(QPushButton& button, QWidget& window) {
    button.setDefault(true);
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), &window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &button, &QPushButton::click);
    }
}

void dialog(QWidget& dialog) {
    // The hints tell the window manager which buttons to draw; a dialog type alone leaves that to it.
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog.setWindowModality(dialog.parentWidget() != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
}

} // namespace Marbleth::Style
