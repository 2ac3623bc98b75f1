#include "Marbleth/ReadableStyle.h"

#include "Marbleth/Style.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace Marbleth {
namespace {

bool enabled(const QStyleOption& option) {
    return (option.state & QStyle::State_Enabled) != 0;
}

bool keyboardFocus(const QStyleOption& option) {
    return (option.state & QStyle::State_HasFocus) != 0 && (option.state & QStyle::State_KeyboardFocusChange) != 0;
}

// The edge's colour: the outline, half as strong on a control that can't be used (which needs no contrast).
QColor edge(const QStyleOption& option) {
    QColor colour = Style::outline(option.palette);
    if (!enabled(option)) {
        colour.setAlphaF(0.5f);
    }
    return colour;
}

// Fusion's geometry for each edge, drawn again in readable colours: `inset` is how far Fusion's path lies inside the
// option's rectangle, `shift` the half-pixel move it paints with.
void roundedEdge(QPainter& painter, const QRectF& path, const QColor& colour, bool focused, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(focused ? Style::focusRing(palette) : colour, 1));
    painter.drawRoundedRect(path, 2, 2);
    if (focused) {
        // The ring's second pixel, inside the first, so that it shows at a glance.
        painter.drawRoundedRect(path.adjusted(1, 1, -1, -1), 1.5, 1.5);
    }
    painter.restore();
}

void checkBoxEdge(QPainter& painter, const QStyleOption& option) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(0.5, 0.5);
    const QRect box = option.rect.adjusted(0, 0, -1, -1);
    painter.setBrush(Qt::NoBrush);
    const bool focused = keyboardFocus(option);
    painter.setPen(QPen(focused ? Style::focusRing(option.palette) : edge(option), 1));
    painter.drawRect(box);
    if (focused) {
        painter.drawRect(box.adjusted(1, 1, -1, -1));
    }
    painter.restore();
}

void radioEdge(QPainter& painter, const QStyleOption& option) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect& rect = option.rect;
    const QPointF centre = QPointF(rect.center()) + QPointF(1, 1);
    const qreal radius = (rect.width() + (rect.width() + 1) % 2) / 2.0 - 1;
    painter.setBrush(Qt::NoBrush);
    const bool focused = keyboardFocus(option);
    painter.setPen(QPen(focused ? Style::focusRing(option.palette) : edge(option), 1));
    painter.drawEllipse(centre, radius, radius);
    if (focused) {
        painter.drawEllipse(centre, radius - 1, radius - 1);
    }
    painter.restore();
}

void focusFrame(QPainter& painter, const QStyleOption& option, const QWidget* widget) {
    if ((option.state & QStyle::State_KeyboardFocusChange) == 0) {
        return;
    }
    // Item views ask for the current row's ring whenever they have the focus; it shows once the keyboard moved it,
    // as on the window's other controls.
    if ((option.state & QStyle::State_Item) != 0 && widget != nullptr &&
        !widget->window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        return;
    }
    // On a selected row the ring is drawn over the accent: the highlighted text colour stands out from that.
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QColor colour = selected ? option.palette.color(QPalette::HighlightedText) : Style::focusRing(option.palette);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 2));
    painter.drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 3, 3);
    painter.restore();
}

} // namespace

ReadableStyle::ReadableStyle(Contrast contrast)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), contrast_(contrast) {}

void ReadableStyle::polish(QPalette& palette) {
    QProxyStyle::polish(palette);
    palette = contrast_ == Contrast::normal ? Style::readablePalette(palette)
                                            : Style::highContrastPalette(contrast_ == Contrast::highDark);
}

QPalette ReadableStyle::standardPalette() const {
    return contrast_ == Contrast::normal ? Style::readablePalette(QProxyStyle::standardPalette())
                                         : Style::highContrastPalette(contrast_ == Contrast::highDark);
}

void ReadableStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    if (element == PE_FrameFocusRect) {
        focusFrame(*painter, *option, widget);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    switch (element) {
    case PE_IndicatorCheckBox:
        checkBoxEdge(*painter, *option);
        break;
    case PE_IndicatorRadioButton:
        radioEdge(*painter, *option);
        break;
    case PE_PanelButtonCommand: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        const bool down = (option->state & (State_Sunken | State_On)) != 0;
        if (button != nullptr && (button->features & QStyleOptionButton::Flat) != 0 && !down) {
            break; // a flat button (a link) has no edge
        }
        // Fusion: the rectangle less a pixel at the top and right, painted half a pixel right and up.
        const QRectF path = QRectF(option->rect.adjusted(0, 1, -1, 0)).translated(0.5, -0.5);
        roundedEdge(*painter, path, edge(*option), keyboardFocus(*option), option->palette);
        break;
    }
    case PE_FrameLineEdit: {
        const QRectF path = QRectF(option->rect.adjusted(0, 0, -1, -1)).translated(0.5, 0.5);
        roundedEdge(*painter, path, edge(*option), (option->state & State_HasFocus) != 0, option->palette);
        break;
    }
    default:
        break;
    }
}

void ReadableStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                       const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_SpinBox) {
        const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
        if (spin != nullptr && spin->frame) {
            const QRectF path = QRectF(option->rect.adjusted(0, 0, -1, -1)).translated(0.5, 0.5);
            roundedEdge(*painter, path, edge(*option), (option->state & State_HasFocus) != 0, option->palette);
        }
    }
}

void ReadableStyle::install(Contrast contrast) {
    if (QApplication::style() != nullptr &&
        QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) == 0) {
        QApplication::setStyle(new ReadableStyle(contrast));
    } else if (contrast != Contrast::normal) {
        QApplication::setPalette(Style::highContrastPalette(contrast == Contrast::highDark));
    }
}

} // namespace Marbleth
