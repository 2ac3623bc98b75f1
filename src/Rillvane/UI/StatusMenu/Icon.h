#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <optional>

class QPainter;
class QRectF;

// The menu-bar icon: a bridge of three arches under a channel that fills with the overall progress, and a dot
// while an update waits. Designed on a 20 × 16 grid; drawn at whatever size is asked, each time it is rendered.
namespace Rillvane::Icon {

inline constexpr QSize designSize{20, 16};

// Draws the icon into `target` (scaled from the 20 × 16 design) in `colour`. The dot clears a ring around itself,
// so `painter` should paint on an image with an alpha channel.
void draw(QPainter& painter, const QRectF& target, std::optional<double> progress, bool dot, const QColor& colour);

// The icon rendered into a transparent image of `size` device pixels.
QImage image(QSize size, std::optional<double> progress, bool dot, const QColor& colour);

// An icon whose engine draws the design at every size it is asked for, in the palette's text colour.
QIcon menuBar(std::optional<double> progress, bool dot);

} // namespace Rillvane::Icon
