#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <optional>
#include <string>
#include <string_view>

// The one table of the symbols the windows show: freedesktop icon names ("web-browser-symbolic") looked up in the
// icon theme (Adwaita behind the user's theme), and names of drawings of our own where no theme icon fits
// ("hourglass"), so that a symbol never shows as an empty box.
namespace RillvaneUI::Symbols {

// The freedesktop icon name a symbol is looked up by; absent for a symbol drawn by hand or one not in the table.
std::optional<std::string> themeName(std::string_view symbol);
// Whether the symbol is in the table at all.
bool known(std::string_view symbol);

// The symbol `pixels` logical pixels square, drawn at the application's device pixel ratio, in `colour` (symbolic
// icons take the colour in place of their own). A symbol that is not in the table, or whose theme icon is missing,
// is drawn as a plain circle rather than left out.
QPixmap image(std::string_view symbol, int pixels, const QColor& colour);

// The symbol as an icon drawn at render time, at the size asked, in the application palette's text colour (the
// disabled text colour for a disabled button, the highlighted text colour for a selected row).
QIcon icon(std::string_view symbol);

// The application's own icon, as the desktop entry names it: from the theme when it is installed there, else the
// copy built into the program.
QIcon applicationIcon();

// Makes the theme lookup find the fallback theme; once, before the first window.
void prepareTheme();

} // namespace RillvaneUI::Symbols
