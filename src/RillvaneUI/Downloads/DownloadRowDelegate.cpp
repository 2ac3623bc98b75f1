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

namespace RillvaneUI {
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

} // namespace

// Text laid out in at most `lines` lines of `width`, the last one elided, ready to be drawn as often as its row is.
struct DownloadRowDelegate::LaidOutText {
    QTextLayout layout;
    int rowLines = 1;              // as `lineCount` would give it, for the row's layout
    int layoutLines = 0;           // the layout's lines drawn as they are, from the first
    std::optional<QString> elided; // the last line, elided, below those
    qreal elidedY = 0;
    qreal ascent = 0;

    LaidOutText(const QString& text, const QFont& font, int width, int lines) : layout(text, font) {
        const QFontMetricsF metrics(font);
        ascent = metrics.ascent();
        layout.beginLayout();
        qreal y = 0;
        while (layoutLines < lines) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(width);
            if (layoutLines + 1 == lines && line.textStart() + line.textLength() < text.size()) {
                elided = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
                elidedY = y;
                break;
            }
            line.setPosition(QPointF(0, y));
            y += line.height();
            ++layoutLines;
        }
        layout.endLayout();
        // The lines made, the elided one too: what `lineCount` counts, broken the same way, without shaping the
        // text once more to learn it.
        rowLines = std::max(1, layoutLines + (elided ? 1 : 0));
    }

    void draw(QPainter& painter, QPointF origin) const {
        if (!elided) {
            layout.draw(&painter, origin);
            return;
        }
        // The lines above the elided one: the layout's last line is the one elided.
        for (int index = 0; index < layoutLines; ++index) {
            layout.lineAt(index).draw(&painter, origin);
        }
        painter.setFont(layout.font());
        painter.drawText(QPointF(origin.x(), origin.y() + elidedY + ascent), *elided);
    }
};

// A name elided to `width` in one line, laid out as QPainter::drawText lays out a line of text in a rectangle, and
// drawn as it draws it there, left and centred across: a row's name stays as it is while its status changes, and
// shaping it again at every drawing cost more than drawing it.
struct DownloadRowDelegate::LaidOutName {
    QTextLayout layout;
    bool rightToLeft = false; // the leading edge, where drawText puts left-aligned text, is the right one
    qreal height = 0;
    qreal width = 0;
    qreal advance = 0;

    LaidOutName(const QString& name, const QFont& font, int width, Qt::LayoutDirection direction)
        : layout(QFontMetrics(font).elidedText(name, Qt::ElideMiddle, width), font),
          rightToLeft(direction == Qt::RightToLeft) {
        QTextOption option;
        option.setTextDirection(direction); // the painter's, as drawText takes it
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(0x01000000); // unbounded: one line, as drawText leaves it without word wrap
            line.setPosition(QPointF(0, 0));
            height = line.height();
            this->width = line.naturalTextWidth();
            advance = line.horizontalAdvance();
        }
        layout.endLayout();
    }

    void draw(QPainter& painter, const QRect& place) const {
        if (layout.lineCount() == 0 || layout.text().isEmpty()) {
            return;
        }
        const qreal top = place.y() + (place.height() - height) / 2;
        const QRectF bounds(place.x() + (rightToLeft ? place.width() - width : 0), top, width, height);
        // Clipped to its place only when it would draw past it, as drawText clips.
        const bool clipped = !QRectF(place).contains(bounds);
        if (clipped) {
            painter.save();
            painter.setClipRect(place, Qt::IntersectClip);
        }
        layout.lineAt(0).draw(&painter, QPointF(place.x() + (rightToLeft ? place.width() - advance : 0), top));
        if (clipped) {
            painter.restore();
        }
    }
};

namespace {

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

// The colours a row is drawn in, selected or not.
struct Colours {
    QColor text;
    QColor status; // red for a failed download, unless selected
    QColor track;  // the bar's empty part
    QColor fill;   // the bar's done part
    QColor tint;   // the button's symbol
};
Colours coloursOf(const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor highlighted = palette.color(QPalette::HighlightedText);
    Colours made;
    made.text = selected ? highlighted : palette.color(QPalette::Text);
    const bool failed =
        index.data(DownloadsModel::StateRole).toInt() == static_cast<int>(RillvaneCore::DownloadState::Case::failed);
    made.status = failed && !selected ? Marbleth::Style::readable(QColor(0xFF, 0x3B, 0x30), palette)
                  : selected          ? highlighted
                                      : Marbleth::Style::secondary(palette);
    made.track = selected ? highlighted : palette.color(QPalette::WindowText);
    made.track.setAlphaF(selected ? 0.3 : 0.18);
    made.fill = selected ? highlighted : palette.color(QPalette::Highlight);
    made.tint = selected ? highlighted : palette.color(QPalette::WindowText);
    return made;
}

// A determinate bar filled to `fraction`; without one, the bar that knows no size.
void drawBar(QPainter& painter, const QRect& place, const Colours& colours, std::optional<double> fraction) {
    const QRectF track(place);
    const qreal round = track.height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.track);
    painter.drawRoundedRect(track, round, round);
    painter.setBrush(colours.fill);
    if (fraction) {
        painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * *fraction, track.height()), round,
                                round);
        return;
    }
    // No timer drives the window, so the bar that knows no size shows a still pattern of stripes.
    const qreal h = track.height();
    painter.setClipRect(track);
    QColor stripe = colours.fill;
    stripe.setAlphaF(0.6);
    painter.setBrush(stripe);
    for (qreal x = track.left() - h; x < track.right(); x += 3 * h) {
        QPainterPath slant;
        slant.moveTo(x, track.bottom());
        slant.lineTo(x + h, track.top());
        slant.lineTo(x + 2.5 * h, track.top());
        slant.lineTo(x + 1.5 * h, track.bottom());
        slant.closeSubpath();
        painter.drawPath(slant);
    }
    painter.setClipping(false);
}

// The keyboard's place in the list, as the style draws it (once the keyboard has moved the focus).
void drawFocus(QPainter& painter, const QStyleOptionViewItem& option, QStyle* style) {
    if (!(option.state & QStyle::State_HasFocus)) {
        return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
    focus.backgroundColor = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, option.widget);
}

} // namespace

DownloadRowDelegate::DownloadRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

DownloadRowDelegate::~DownloadRowDelegate() = default;

namespace {

// Enough for a few screenfuls of rows; more is let go at once and made again as rows are drawn.
constexpr qsizetype keptTexts = 512;

} // namespace

const DownloadRowDelegate::LaidOutText& DownloadRowDelegate::laidOut(const QString& text, const QFont& font,
                                                                     int width) const {
    // A key of the text and its width, not of the font's description too: that costs more to make than the
    // lookup saves, and every status is in one font.
    if (font != laidOutFont_) {
        laidOut_.clear();
        laidOutFont_ = font;
    }
    const TextKey key(width, text);
    auto known = laidOut_.constFind(key);
    if (known == laidOut_.constEnd()) {
        if (laidOut_.size() >= keptTexts) {
            laidOut_.clear();
        }
        known = laidOut_.insert(key, std::make_shared<const LaidOutText>(text, font, width, 2));
    }
    return **known;
}

const DownloadRowDelegate::LaidOutName& DownloadRowDelegate::elidedName(const QString& name, const QFont& font,
                                                                        int width,
                                                                        Qt::LayoutDirection direction) const {
    if (font != elidedFont_ || direction != elidedDirection_) {
        elidedNames_.clear();
        elidedFont_ = font;
        elidedDirection_ = direction;
    }
    const TextKey key(width, name);
    auto known = elidedNames_.constFind(key);
    if (known == elidedNames_.constEnd()) {
        if (elidedNames_.size() >= keptTexts) {
            elidedNames_.clear();
        }
        known = elidedNames_.insert(key, std::make_shared<const LaidOutName>(name, font, width, direction));
    }
    return **known;
}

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

DownloadRowDelegate::Layout DownloadRowDelegate::layout(const QRect& rect, const QString& status, bool bar,
                                                        bool button) {
    const int width = std::max(0, textRight(rect, button) - textLeft(rect));
    return layout(rect, lineCount(status, captionFont(), width, 2), bar, button);
}

int DownloadRowDelegate::textLeft(const QRect& rect) {
    return rect.left() + margin + iconSize + spacing;
}

int DownloadRowDelegate::textRight(const QRect& rect, bool button) {
    return button ? buttonRect(rect).left() - 8 : rect.right() - margin;
}

DownloadRowDelegate::Layout DownloadRowDelegate::layout(const QRect& rect, int statusLines, bool bar, bool button) {
    Layout made;
    made.icon = QRect(rect.left() + margin, rect.center().y() - iconSize / 2, iconSize, iconSize);
    const int left = textLeft(rect);
    const int width = std::max(0, textRight(rect, button) - left);
    const int nameHeight = QFontMetrics(nameFont()).height();
    const int captionLine = QFontMetrics(captionFont()).lineSpacing();
    made.statusLines = statusLines;
    const int block = nameHeight + gap + (bar ? barHeight + gap : 0) + made.statusLines * captionLine;
    int y = rect.top() + std::max(inset, (rect.height() - block) / 2);
    made.name = QRect(left, y, width, nameHeight);
    y += nameHeight + gap;
    if (bar) {
        made.bar = QRect(left, y, width, barHeight);
        y += barHeight + gap;
    }
    made.status = QRect(left, y, width, made.statusLines * captionLine);
    if (button) {
        made.button = buttonRect(rect);
    }
    return made;
}

void DownloadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.data(DownloadsModel::IdRole).isValid()) {
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const QString name = index.data(Qt::DisplayRole).toString();
    const QString status = index.data(DownloadsModel::StatusRole).toString();
    const auto bar = static_cast<RowActions::Bar>(index.data(DownloadsModel::BarRole).toInt());
    const auto button = buttonOf(index);
    const QFont caption = captionFont();
    const LaidOutText& statusText =
        laidOut(status, caption, std::max(0, textRight(option.rect, button.has_value()) - textLeft(option.rect)));
    const Layout parts = layout(option.rect, statusText.rowLines, bar != RowActions::Bar::none, button.has_value());
    const Colours colours = coloursOf(option, index);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->drawPixmap(parts.icon, fileTypePixmap(name, iconSize, painter->device()->devicePixelRatioF()));
    const QFont font = nameFont();
    painter->setFont(font);
    painter->setPen(colours.text);
    elidedName(name, font, parts.name.width(), painter->layoutDirection()).draw(*painter, parts.name);
    if (bar == RowActions::Bar::determinate) {
        drawBar(*painter, parts.bar, colours, index.data(DownloadsModel::FractionRole).toDouble());
    } else if (bar == RowActions::Bar::indeterminate) {
        drawBar(*painter, parts.bar, colours, std::nullopt);
    }
    painter->setPen(colours.status);
    statusText.draw(*painter, parts.status.topLeft());
    if (button) {
        painter->drawPixmap(parts.button.adjusted(2, 2, -2, -2),
                            DownloadSymbols::image(button->symbol.toStdString(), 40, colours.tint));
    }
    painter->restore();
    drawFocus(*painter, option, style);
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

} // namespace RillvaneUI
