#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPalette>
#include <string>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The text styles, colours and control sizes every window shares, so that the framework's views and the
// application's draw alike: sizes in device-independent pixels in the application's default family, colours from
// the palette.
namespace Marbleth::Style {

enum class Text { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption };

// The style's font; `bold` sets the bold weight in place of the style's own (headline is semibold).
QFont font(Text style, bool bold = false);
// The application's font at a size in pixels and a weight, for the few places no text style fits.
QFont sized(int pixels, QFont::Weight weight = QFont::Normal);
// The style's size in the system's fixed-width family.
QFont monospaced(Text style);

// The accent colour.
QColor accent(const QPalette& palette);
// The secondary foreground: text that says less than the text around it. The palette's placeholder colour, taken
// toward the text colour as far as it takes to stand out from every background text is drawn on.
QColor secondary(const QPalette& palette);
// The least contrast any text keeps against its background (WCAG AA for body text).
inline constexpr double minimumContrast = 4.5;
// The WCAG contrast ratio of two colours, 1 to 21; a colour that is not opaque counts as drawn over the other.
double contrast(const QColor& foreground, const QColor& background);
// `colour` as text on the palette's window, base and alternate base: itself where it stands out enough from all of
// them, else mixed toward the window's text colour until it does.
QColor readable(const QColor& colour, const QPalette& palette);
// The colour of a text link: the palette's link colour, made readable as `readable` does (a dark palette often
// keeps the light one's blue, or its accent, which reads on neither).
QColor link(const QPalette& palette);
// The least contrast a control's outline, an indicator's edge and the focus ring keep against what surrounds them
// (WCAG non-text contrast).
inline constexpr double minimumControlContrast = 3.0;
// The outline of a check box, radio button, field or button: the window's text colour mixed toward its background
// only as far as it keeps 3:1 against the window, base and alternate base; in the high-contrast palette, the text
// colour itself.
QColor outline(const QPalette& palette);
// The keyboard focus ring: the accent, taken toward the text colour until it keeps 3:1 against the window, base and
// alternate base.
QColor focusRing(const QPalette& palette);
// Text on a selected row and placeholders keep 4.5:1: the selection colour taken toward black (or white, under dark
// highlighted text) until the highlighted text reads on it, and the placeholder colour made readable against the
// text background, in every colour group. The rest of the palette is kept.
QPalette readablePalette(QPalette palette);
// The least contrast text keeps in a high-contrast palette (WCAG AAA for body text).
inline constexpr double highContrast = 7.0;
// A palette for a desktop that asks for high contrast: black on white (white on black when `dark`), a selection,
// links and placeholders that keep 7:1, and outlines in the text colour.
QPalette highContrastPalette(bool dark);
// The window's text colour at `percent` opacity, for fills behind badges and boxes.
QColor secondaryAt(const QPalette& palette, int percent);
// The one fixed colour.
QColor red();

// A label in the style that wraps onto as many lines as it needs.
void wrapping(QLabel& label, Text style, bool bold = false);
// A new label in `parent` showing `value` as plain text, wrapping in the style.
QLabel* wrappingLabel(const std::string& value, Text style, QWidget* parent, bool bold = false);
// Gives `area` a frameless content widget named "content" in the body font that scrolls vertically only, laid out
// as a column with these margins and spacing; returns the column, whose parent widget is the content.
QVBoxLayout& scrollingColumn(QScrollArea& area, QMargins margins, int spacing);
// Draws the label's text in the secondary foreground.
void secondaryText(QLabel& label);
// A push button of the large control size.
void large(QPushButton& button);
// Makes `button` the default button of `window`: Return and Enter press it wherever the focus is in the window.
void defaultButton(QPushButton& button, QWidget& window);
// Makes `dialog` (a sheet or an alert) a dialog of its parent window: a title and a close button, no minimise or
// maximise button, modal to that window (to the application when it has none). Before it first shows.
void dialog(QWidget& dialog);

} // namespace Marbleth::Style
