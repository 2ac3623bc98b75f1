#include "RillvaneUI/StatusMenu/Icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace RillvaneUI::Icon {
namespace {

// Design points to device pixels: a scale and the pixel the design's origin falls on. Positions are rounded to
// whole pixels, so that every straight edge is sharp rather than smeared over two pixels.
struct Grid {
    QPointF origin;
    double scale = 1;

    double x(double designX) const { return std::round(origin.x() + designX * scale); }
    // The design gives y growing upward from the bottom edge; Qt's grows downward from the top.
    double y(double designY) const { return std::round(origin.y() + (designSize.height() - designY) * scale); }
    // A length of at least `least` whole pixels.
    double length(double design, double least = 1) const { return std::max(least, std::round(design * scale)); }
};

void drawOn(QPainter& painter, const Grid& grid, std::optional<double> progress, bool dot, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // Bridge: the deck from x 1 to 19 and y 2 to 10, with three arches as holes, their feet on the bottom edge.
    const double left = grid.x(1), right = grid.x(19), deckTop = grid.y(10), bottom = grid.y(2);
    QPainterPath bridge;
    bridge.setFillRule(Qt::OddEvenFill);
    bridge.addRect(QRectF(QPointF(left, deckTop), QPointF(right, bottom)));
    const double width = grid.length(3.6, 2);
    const double spring = grid.y(6);
    for (double centre : {4.0, 10.0, 16.0}) {
        const double archLeft = std::round(grid.origin.x() + centre * grid.scale - width / 2);
        bridge.moveTo(archLeft, bottom);
        bridge.lineTo(archLeft, spring);
        // Over the top of the arch, from its left foot to its right one.
        bridge.arcTo(QRectF(archLeft, spring - width / 2, width, width), 180, -180);
        bridge.lineTo(archLeft + width, bottom);
        bridge.closeSubpath();
    }
    painter.fillPath(bridge, colour);

    // Channel: 3 high from y 11.5, at least one pixel clear of the deck.
    const double channelTop = grid.y(14.5);
    const double channelHeight = std::min(grid.length(3, 2), std::max(1.0, deckTop - 1 - channelTop));
    const double radius = std::min(channelHeight / 2, grid.scale);
    const QRectF whole(left, channelTop, right - left, channelHeight);
    QPainterPath channel;
    channel.addRoundedRect(whole, radius, radius);
    if (!progress) {
        painter.fillPath(channel, colour);
    } else {
        QColor dimmed = colour;
        dimmed.setAlphaF(colour.alphaF() * 0.35f);
        painter.fillPath(channel, dimmed);
        const double t = *progress <= 0 ? 0.0 : (*progress > 1 ? 1.0 : *progress);
        const double filled = std::min(whole.width(), std::max(grid.length(2), std::round(18 * t * grid.scale)));
        QPainterPath bar;
        bar.addRoundedRect(QRectF(whole.x(), whole.y(), filled, whole.height()), radius, radius);
        painter.fillPath(bar, colour);
    }

    if (dot) {
        // A round spot from x 15 to 19 and y 10 to 14, with a clear ring of 1.5 around it (over bridge and channel).
        const double spotLeft = grid.x(15), spotTop = grid.y(14);
        const double side = std::max(2.0, grid.x(19) - spotLeft);
        const double ring = grid.length(1.5);
        const QRectF spot(spotLeft, spotTop, side, side);
        QPainterPath cleared;
        cleared.addEllipse(spot.adjusted(-ring, -ring, ring, ring));
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(cleared, Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QPainterPath drawn;
        drawn.addEllipse(spot);
        painter.fillPath(drawn, colour);
    }
    painter.restore();
}

// The grid that puts the design's `box` (design points, y from the top) at the centre of `target`, as large as fits.
Grid fitted(const QRectF& target, const QRectF& box) {
    Grid grid;
    grid.scale = std::min(target.width() / box.width(), target.height() / box.height());
    const double boxLeft = std::round(target.x() + (target.width() - box.width() * grid.scale) / 2);
    const double boxTop = std::round(target.y() + (target.height() - box.height() * grid.scale) / 2);
    grid.origin = QPointF(boxLeft - box.x() * grid.scale, boxTop - box.y() * grid.scale);
    return grid;
}

QImage rendered(QSize size, const QRectF& box, std::optional<double> progress, bool dot, const QColor& colour) {
    QImage drawn(size.isEmpty() ? designSize : size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    drawOn(painter, fitted(QRectF(QPointF(0, 0), QSizeF(drawn.size())), box), progress, dot, colour);
    return drawn;
}

class Engine final : public QIconEngine {
public:
    Engine(std::optional<double> progress, bool dot, QColor colour) : progress_(progress), dot_(dot), colour_(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        // At the device's own pixels, so that a HiDPI tray gets as sharp a drawing as any other.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage drawn = trayImage((QSizeF(rect.size()) * scale).toSize(), progress_, dot_, colour_);
        drawn.setDevicePixelRatio(scale);
        painter->drawImage(rect, drawn);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(trayImage(size, progress_, dot_, colour_));
    }

    QIconEngine* clone() const override { return new Engine(progress_, dot_, colour_); }
    QString key() const override { return QStringLiteral("RillvaneTrayIcon"); }

private:
    std::optional<double> progress_;
    bool dot_;
    QColor colour_;
};

} // namespace

void draw(QPainter& painter, const QRectF& target, std::optional<double> progress, bool dot, const QColor& colour) {
    drawOn(painter, fitted(target, QRectF(QPointF(0, 0), QSizeF(designSize))), progress, dot, colour);
}

QImage image(QSize size, std::optional<double> progress, bool dot, const QColor& colour) {
    return rendered(size, QRectF(QPointF(0, 0), QSizeF(designSize)), progress, dot, colour);
}

QImage trayImage(QSize size, std::optional<double> progress, bool dot, const QColor& colour) {
    return rendered(size, contentBox, progress, dot, colour);
}

QIcon tray(std::optional<double> progress, bool dot, const QColor& colour) {
    return QIcon(new Engine(progress, dot, colour));
}

} // namespace RillvaneUI::Icon
