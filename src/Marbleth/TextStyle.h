#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// The text styles and colours of the windows: the platform's named styles at fixed pixel sizes in the
// application's default font, and the palette's colours for secondary text.
namespace Marbleth::TextStyle {

enum class Style { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption };

// The style's pixel size: 26, 22, 17, 15, 13 (semibold), 13, 12, 11, 10, 10.
int pixelSize(Style style);
// The default font at the style's size and weight; `bold` for a style a view sets in bold.
QFont font(Style style, bool bold = false);
// The fixed-width system font at the style's size.
QFont monospaced(Style style);

// Secondary text: the palette's placeholder colour.
QColor secondary(const QPalette& palette);
// Tertiary text: the window text at 45 %.
QColor tertiary(const QPalette& palette);
// The window text at `percent` % opacity.
QColor windowText(const QPalette& palette, int percent);
// The one fixed colour, for errors: #FF3B30.
QColor red();

} // namespace Marbleth::TextStyle
