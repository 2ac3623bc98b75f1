#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>

// The menu-bar icon as the snapshot command writes it: the icon at four times its size on a light cell in black and
// on a dark cell in white, side by side, so both appearances can be checked in one picture.
namespace Rillvane::IconSnapshot {

// For an icon of `points` (20 × 16 for the menu-bar icon): two cells of (w + 12) × 4 by (h + 8) × 4 pixels.
QImage image(const QIcon& icon, QSize points);

} // namespace Rillvane::IconSnapshot
