/*
 * Paints a translucent accent disc with a symbol centred on it. The symbol's pixmap is made once,
 * in the constructor, while the disc's colour is read from the palette at each paint.
 */
#include "Marbleth/SymbolBadge.h"

#include "Marbleth/Style.h"

#include <QPainter>
#include <string>

namespace Marbleth {

SymbolBadge::SymbolBadge(const SymbolImage& image, std::string_view symbol, int diameter, int symbolPixels,
                         QWidget* parent)
    : QWidget(parent), symbol_(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()))) {
    setFixedSize(diameter, diameter);
    // Without a function the pixmap stays null and only the disc is drawn.
    if (image) {
        image_ = image(symbol, symbolPixels, Style::accent(palette()));
    }
}

void SymbolBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Style::accent(palette());
    fill.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(rect());
    if (!image_.isNull()) {
        // Measured in widget units: a 64-pixel pixmap at ratio 2 is 32 wide, so in a 48-wide badge
        // it starts at 8.
        const QSizeF size = image_.deviceIndependentSize();
        const QPointF origin((width() - size.width()) / 2.0, (height() - size.height()) / 2.0);
        painter.drawPixmap(origin, image_);
    }
}

} // namespace Marbleth
