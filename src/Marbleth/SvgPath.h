#pragma once

#include <QPainterPath>
#include <string_view>

namespace Marbleth {

// Reads absolute SVG path data of the commands M, L, H, V, C and Z into a path. It never fails: anything else is
// skipped, a number after Z is dropped, and numbers that follow a command without a letter repeat it (after M, as L).
// A command whose numbers run out before it is complete is dropped, and reading stops there.
QPainterPath svgPath(std::string_view data);

} // namespace Marbleth
