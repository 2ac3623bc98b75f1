/*
 * Keeps the last values given to show() and paints them when the widget is redrawn. Details::bar
 * turns them into fills for the current width at each paint, so a resized bar is laid out anew
 * without another call to show().
 */
#include "RillvaneUI/Downloads/PiecesBar.h"

#include "RillvaneUI/Downloads/Details.h"

#include <QPainter>
#include <QPainterPath>

namespace RillvaneUI {

PiecesBar::PiecesBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Pieces"));
}

void PiecesBar::show(RillvaneCore::PieceList pieces, std::optional<std::int64_t> size, bool finished) {
    // Unchanged values return before update(), so repeated reports cause no repaint. The
    // comparison has to come before `pieces` is moved from.
    if (pieces == pieces_ && size == size_ && finished == finished_) {
        return;
    }
    pieces_ = std::move(pieces);
    size_ = size;
    finished_ = finished;
    update();
}

void PiecesBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 4, 4);
    // The fills below are plain rectangles; this clip is what rounds the bar's ends.
    painter.setClipPath(rounded);
    QColor base = palette().color(QPalette::WindowText);
    base.setAlphaF(0.18);
    painter.fillPath(rounded, base);
    const QColor accent = palette().color(QPalette::Highlight);
    const Details::Bar bar = Details::bar(pieces_, size_, finished_, width());
    if (bar.allAccent) {
        painter.fillPath(rounded, accent);
        return;
    }
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.25);
    // Turned off so that narrow fills keep sharp edges.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const Details::Fill& fill : bar.fills) {
        painter.fillRect(QRectF(fill.x, 0, fill.width, height()),
                         fill.kind == Details::Fill::Kind::accent ? accent : separator);
    }
}

} // namespace RillvaneUI
