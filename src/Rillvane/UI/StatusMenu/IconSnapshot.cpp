/*
 * Paints the same icon twice, recoloured to suit a light and a dark background, into one image
 * whose cells stand side by side.
 */
#include "Rillvane/UI/StatusMenu/IconSnapshot.h"

#include <QPainter>

namespace Rillvane::IconSnapshot {
namespace {

// The icon's coverage in one colour, at `size` pixels.
QImage tinted(const QIcon& icon, QSize size, const QColor& colour) {
    QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    icon.paint(&painter, QRect(QPoint(0, 0), size));
    // SourceAtop keeps the alpha already painted, so the fill recolours the icon's shape and
    // leaves the transparent part transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(drawn.rect(), colour);
    return drawn;
}

} // namespace

QImage image(const QIcon& icon, QSize points) {
    // For a 20 × 16 icon a cell is 128 × 96 pixels. The margins of 24 and 16 taken off below leave
    // 80 × 64, exactly four times the icon.
    const int cellWidth = (points.width() + 12) * 4;
    const int cellHeight = (points.height() + 8) * 4;
    // The new image's pixels are undefined until the two background fills, which together cover it
    // completely.
    QImage made(cellWidth * 2, cellHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&made);
    struct Cell {
        QColor background;
        QColor ink;
    };
    const Cell cells[] = {{QColor::fromRgbF(0.93f, 0.93f, 0.93f), Qt::black},
                          {QColor::fromRgbF(0.16f, 0.16f, 0.16f), Qt::white}};
    for (int i = 0; i < 2; ++i) {
        const QRect cell(cellWidth * i, 0, cellWidth, cellHeight);
        painter.fillRect(cell, cells[i].background);
        const QRect inset = cell.adjusted(24, 16, -24, -16);
        painter.drawImage(inset, tinted(icon, inset.size(), cells[i].ink));
    }
    return made;
}

} // namespace Rillvane::IconSnapshot
