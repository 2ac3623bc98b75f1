#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <optional>

class QPainter;

// The tray icon: a bridge of three arches under a channel that fills with the overall progress, and a dot while an
// update waits. Designed on a 20 × 16 grid; drawn at whatever size is asked, each time it is rendered, with its
// straight edges on whole device pixels so that it stays sharp at 16, 22, 24, 32 or 48 pixels and at any scale.
namespace RillvaneUI::Icon {

inline constexpr QSize designSize{20, 16};
// The part of the design that is drawn on, y from the top: the bridge and the channel (the dot lies inside).
inline constexpr QRectF contentBox{1, 1.5, 18, 12.5};

// Draws the icon into `target` (scaled from the 20 × 16 design) in `colour`. The dot clears a ring around itself,
// so `painter` should paint on an image with an alpha channel; `target` is in the painter's device pixels.
void draw(QPainter& painter, const QRectF& target, std::optional<double> progress, bool dot, const QColor& colour);

// The icon rendered into a transparent image of `size` device pixels, the whole design fitted in.
QImage image(QSize size, std::optional<double> progress, bool dot, const QColor& colour);

// The icon as a tray shows it: rendered at `size` device pixels with the drawn part (`contentBox`) filling as much
// of it as the design's proportions allow, centred on whole pixels.
QImage trayImage(QSize size, std::optional<double> progress, bool dot, const QColor& colour);

// An icon whose engine draws the tray image at every size it is asked for, in `colour`.
QIcon tray(std::optional<double> progress, bool dot, const QColor& colour);

} // namespace RillvaneUI::Icon
