#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

// The text styles and colours every window draws with: the system's named styles as pixel sizes of the
// application's font, and the palette's roles for the accent, dimmed and outline colours. One place, so that all
// windows look alike.
namespace Marbleth::TextStyle {

enum class Style { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

// The style's size in pixels: 26, 22, 17, 15, 13 (semibold), 13, 12, 11, 10, 10, 10.
int pixelSize(Style style);
// The application's font at the style's size and weight; `bold` makes it bold.
QFont font(Style style, bool bold = false);
// The system's fixed-pitch font at the style's size.
QFont monospaced(Style style);

// The dimmed foreground of secondary texts.
QColor secondary(const QPalette& palette);
// The foreground at an opacity from 0 to 1, for outlines and separators.
QColor secondary(const QPalette& palette, double opacity);
// The one fixed colour: the red of errors.
QColor red();

// Sets the widget's text colour (its foreground and text roles) in its own palette.
void setForeground(QWidget& widget, const QColor& color);

} // namespace Marbleth::TextStyle
