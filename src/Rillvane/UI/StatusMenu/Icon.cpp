/*
 * Paints one vector design with draw(), which the other ways to get the icon lead to. image() fits
 * the design into a transparent image and calls draw(), and the icon engine calls image() whenever
 * Qt wants pixels. The engine stores just the progress and the dot, and reads the colour from the
 * application palette at that moment. A change of progress or dot therefore needs a new icon from
 * menuBar(), while a palette change shows at the next rendering.
 */
#include "Rillvane/UI/StatusMenu/Icon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QRectF>
#include <algorithm>

namespace Rillvane::Icon {
namespace {

// The design is given with y growing upward from the bottom edge; Qt's grows downward from the top.
constexpr double flip(double y) { return designSize.height() - y; }
// Takes the design's lower left corner and gives Qt's upper left one, which is why the height is
// added before flipping. For (1, 11.5, 18, 3) the top is 16 - 14.5 = 1.5, so the rectangle covers
// Qt's y from 1.5 to 4.5.
QRectF designRect(double x, double y, double width, double height) {
    return QRectF(x, flip(y + height), width, height);
}

QPainterPath bridge() {
    QPainterPath path;
    // With the odd-even rule, an arch lying inside the slab counts as outside the shape, which
    // makes it an opening. The arches must stay within the slab and clear of each other, or the
    // overlaps would be filled.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(designRect(1, 2, 18, 8));
    constexpr double radius = 1.8;
    // With radius 1.8 the openings run from 2.2 to 5.8, 8.2 to 11.8 and 14.2 to 17.8. Their crowns
    // reach 7.8 in the design, below the slab's top at 10.
    for (double centre : {4.0, 10.0, 16.0}) {
        path.moveTo(centre - radius, flip(2));
        path.lineTo(centre - radius, flip(6));
        // Over the top of the arch, from its left foot to its right one.
        path.arcTo(QRectF(centre - radius, flip(6) - radius, 2 * radius, 2 * radius), 180, -180);
        path.lineTo(centre + radius, flip(2));
        path.closeSubpath();
    }
    return path;
}

// The mode and state are ignored, so a disabled or selected icon looks the same as a normal one.
class Engine final : public QIconEngine {
public:
    Engine(std::optional<double> progress, bool dot) : progress_(progress), dot_(dot) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Rendered in device pixels to stay sharp: a 22 × 22 rectangle at ratio 2 gets a 44 × 44
        // image, which is then drawn into the 22 × 22 rectangle.
        QImage drawn = image(rect.size() * scale, progress_, dot_, colour());
        drawn.setDevicePixelRatio(scale);
        painter->drawImage(rect, drawn);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(image(size, progress_, dot_, colour()));
    }

    QIconEngine* clone() const override { return new Engine(progress_, dot_); }
    QString key() const override { return QStringLiteral("RillvaneMenuBarIcon"); }

private:
    static QColor colour() { return QGuiApplication::palette().color(QPalette::WindowText); }

    std::optional<double> progress_;
    bool dot_;
};

} // namespace

void draw(QPainter& painter, const QRectF& target, std::optional<double> progress, bool dot, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.topLeft());
    // From here on the coordinates are design units. The two axes scale separately, so the caller
    // must pass a target of the design's proportions to avoid stretching.
    painter.scale(target.width() / designSize.width(), target.height() / designSize.height());
    painter.setPen(Qt::NoPen);

    painter.fillPath(bridge(), colour);

    QPainterPath channel;
    const QRectF whole = designRect(1, 11.5, 18, 3);
    channel.addRoundedRect(whole, 1, 1);
    // No progress at all gives a solid channel, unlike a progress of 0, which gives a dimmed
    // channel with a short bar.
    if (!progress) {
        painter.fillPath(channel, colour);
    } else {
        QColor dimmed = colour;
        dimmed.setAlphaF(colour.alphaF() * 0.35);
        painter.fillPath(channel, dimmed);
        const double t = *progress <= 0 ? 0.0 : (*progress > 1 ? 1.0 : *progress);
        QPainterPath bar;
        // The bar is at least 2 units wide, the least that holds both rounded ends of radius 1. A
        // progress of 0.5 gives 9 units, while 0.05 would give 0.9 and is raised to 2.
        bar.addRoundedRect(QRectF(whole.x(), whole.y(), std::max(2.0, 18 * t), whole.height()), 1, 1);
        painter.fillPath(bar, colour);
    }

    if (dot) {
        QPainterPath ring;
        ring.addEllipse(designRect(13.5, 8.5, 7, 7));
        // Clear mode erases whatever is under the ring, whatever colour is passed. Ring and dot
        // share the centre (17, 12) with diameters 7 and 4, which leaves a gap of 1.5 units around
        // the dot. The normal mode has to be back before the dot is painted.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(ring, Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QPainterPath spot;
        spot.addEllipse(designRect(15, 10, 4, 4));
        painter.fillPath(spot, colour);
    }
    painter.restore();
}

QImage image(QSize size, std::optional<double> progress, bool dot, const QColor& colour) {
    // An empty size falls back to the design's own 20 × 16 pixels, so there is an image to paint
    // on.
    QImage drawn(size.isEmpty() ? designSize : size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    // Fitted into the size asked with the design's proportions kept, centred (tray icons are often square).
    const double scale = std::min(double(drawn.width()) / designSize.width(), double(drawn.height()) / designSize.height());
    // For a 22 × 22 image the scale is min(1.1, 1.375) = 1.1, giving a 22 × 17.6 drawing that
    // starts 2.2 pixels from the top.
    const QSizeF fitted(designSize.width() * scale, designSize.height() * scale);
    const QPointF origin((drawn.width() - fitted.width()) / 2, (drawn.height() - fitted.height()) / 2);
    QPainter painter(&drawn);
    draw(painter, QRectF(origin, fitted), progress, dot, colour);
    return drawn;
}

QIcon menuBar(std::optional<double> progress, bool dot) {
    // The QIcon takes ownership of the engine.
    return QIcon(new Engine(progress, dot));
}

} // namespace Rillvane::Icon
