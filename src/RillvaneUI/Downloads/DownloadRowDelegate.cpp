#include "RillvaneUI/Downloads/DownloadRowDelegate.h"

#include "Marbleth/Style.h"
#include "RillvaneUI/Downloads/DownloadSymbols.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"
#include "RillvaneUI/FileIcon.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <optional>

namespace Rillvane {
namespace {

constexpr int barHeight = 6;
constexpr int gap = 3;

QFont nameFont() {
    return Marbleth::Style::sized(13);
}
QFont captionFont() {
    return Marbleth::Style::sized(10);
}

// How many lines, at most `lines`, the text takes at `width`.
int lineCount(const QString& text, const QFont& font, qreal width, int lines) {
    // Most status lines fit on one: no layout for them.
    if (QFontMetricsF(font).horizontalAdvance(text) <= width) {
        return 1;
    }
    QTextLayout layout(text, font);
    layout.beginLayout();
    int count = 0;
    while (count < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        ++count;
    }
    layout.endLayout();
    return std::max(1, count);
}

// Lays out text in at most `lines` lines of `width`, the last one elided; returns the height used.
int drawLines(QPainter& painter, const QString& text, const QFont& font, QPointF origin, qreal width, int lines) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QFontMetricsF metrics(font);
    qreal y = 0;
    int drawn = 0;
    while (drawn < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        ++drawn;
        if (drawn == lines && line.textStart() + line.textLength() < text.size()) {
            const QString last = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            painter.setFont(font);
            painter.drawText(QPointF(origin.x(), origin.y() + y + metrics.ascent()), last);
            y += metrics.lineSpacing();
            layout.endLayout();
            return static_cast<int>(y);
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    layout.draw(&painter, origin);
    return static_cast<int>(y);
}

// The row's one button as its roles give it; none without one.
struct RowButton {
    RowActions::Action action;
    QString symbol;
    QString help;
};
std::optional<RowButton> buttonOf(const QModelIndex& index) {
    const QVariant action = index.data(DownloadsModel::ButtonRole);
    if (!action.isValid()) {
        return std::nullopt;
    }
    return RowButton{static_cast<RowActions::Action>(action.toInt()),
                     index.data(DownloadsModel::ButtonSymbolRole).toString(),
                     index.data(DownloadsModel::ButtonHelpRole).toString()};
}

} // namespace

DownloadRowDelegate::DownloadRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int DownloadRowDelegate::rowHeight() {
    const QFontMetrics name(nameFont());
    const QFontMetrics caption(captionFont());
    return inset + name.height() + gap + barHeight + gap + 2 * caption.lineSpacing() + inset;
}

QRect DownloadRowDelegate::buttonRect(const QRect& rect) {
    return QRect(rect.right() - margin - buttonSize + 1, rect.center().y() - buttonSize / 2, buttonSize, buttonSize);
}

QSize DownloadRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The narrowest a row can be drawn. The list makes every row as wide as its viewport, so a row follows the
    // list's width at once; a width taken from the option would be the list's last layout, and would hold the
    // list that wide after it narrows.
    return QSize(minimumWidth(), rowHeight());
}

int DownloadRowDelegate::minimumWidth() {
    return margin + iconSize + spacing + minimumTextWidth + 8 + buttonSize + margin;
}

void DownloadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant id = index.data(DownloadsModel::IdRole);
    const QString shownName = index.data(Qt::DisplayRole).toString();
    if (!id.isValid()) {
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = selected ? palette.color(QPalette::HighlightedText) : Marbleth::Style::secondary(palette);
    const QRect rect = option.rect;

    const QRect iconRect(rect.left() + margin, rect.center().y() - iconSize / 2, iconSize, iconSize);
    painter->drawPixmap(iconRect, fileTypePixmap(shownName, iconSize, painter->device()->devicePixelRatioF()));

    const auto button = buttonOf(index);
    const int left = iconRect.right() + 1 + spacing;
    const int right = button ? buttonRect(rect).left() - 8 : rect.right() - margin;
    const int width = std::max(0, right - left);

    const QFont name = nameFont();
    const QFontMetrics nameMetrics(name);
    const auto bar = static_cast<RowActions::Bar>(index.data(DownloadsModel::BarRole).toInt());
    const QString status = index.data(DownloadsModel::StatusRole).toString();
    // The name, the bar when there is one and the status lines, as one block centred in the row: a row without
    // a bar keeps no empty place for it.
    const int statusLines = lineCount(status, captionFont(), width, 2);
    const int block = nameMetrics.height() + gap + (bar != RowActions::Bar::none ? barHeight + gap : 0) +
                      statusLines * QFontMetrics(captionFont()).lineSpacing();
    int y = rect.top() + std::max(inset, (rect.height() - block) / 2);
    painter->setFont(name);
    painter->setPen(text);
    painter->drawText(QRect(left, y, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(shownName, Qt::ElideMiddle, width));
    y += nameMetrics.height() + gap;

    if (bar != RowActions::Bar::none) {
        const QRectF track(left, y, width, barHeight);
        QColor base = palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText);
        base.setAlphaF(selected ? 0.3 : 0.18);
        painter->setPen(Qt::NoPen);
        painter->setBrush(base);
        painter->drawRoundedRect(track, barHeight / 2.0, barHeight / 2.0);
        const QColor fill = palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight);
        painter->setBrush(fill);
        if (bar == RowActions::Bar::determinate) {
            const QRectF filled(track.left(), track.top(),
                                track.width() * index.data(DownloadsModel::FractionRole).toDouble(), barHeight);
            painter->drawRoundedRect(filled, barHeight / 2.0, barHeight / 2.0);
        } else {
            // No timer drives the window, so the bar that knows no size shows a still pattern of stripes.
            painter->setClipRect(track);
            QColor stripe = fill;
            stripe.setAlphaF(0.6);
            painter->setBrush(stripe);
            for (qreal x = track.left() - barHeight; x < track.right(); x += 3 * barHeight) {
                QPainterPath slant;
                slant.moveTo(x, track.bottom());
                slant.lineTo(x + barHeight, track.top());
                slant.lineTo(x + 2.5 * barHeight, track.top());
                slant.lineTo(x + 1.5 * barHeight, track.bottom());
                slant.closeSubpath();
                painter->drawPath(slant);
            }
            painter->setClipping(false);
        }
        y += barHeight + gap;
    }

    const bool failed =
        index.data(DownloadsModel::StateRole).toInt() == static_cast<int>(RillvaneCore::DownloadState::Case::failed);
    const QColor statusColour =
        failed && !selected ? Marbleth::Style::readable(QColor(0xFF, 0x3B, 0x30), palette) : secondary;
    painter->setPen(statusColour);
    drawLines(*painter, status, captionFont(), QPointF(left, y), width, 2);

    if (button) {
        const QRect place = buttonRect(rect);
        const QColor tint = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText);
        painter->drawPixmap(place.adjusted(2, 2, -2, -2),
                            DownloadSymbols::image(button->symbol.toStdString(), 40, tint));
    }
    painter->restore();
    // The keyboard's place in the list, as the style draws it (once the keyboard has moved the focus).
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        focus.backgroundColor = palette.color(selected ? QPalette::Highlight : QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

bool DownloadRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const QVariant id = index.data(DownloadsModel::IdRole);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (!id.isValid() || mouse->button() != Qt::LeftButton) {
        return false;
    }
    const auto button = buttonOf(index);
    if (!button || !buttonRect(option.rect).contains(mouse->position().toPoint())) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        emit buttonClicked(id.toLongLong(), button->action);
    }
    // The button's clicks are its own: the row is not selected or opened by them.
    return true;
}

bool DownloadRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    if (index.data(DownloadsModel::IdRole).isValid() && event->type() == QEvent::ToolTip) {
        const auto button = buttonOf(index);
        if (button && buttonRect(option.rect).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), button->help, view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace Rillvane
