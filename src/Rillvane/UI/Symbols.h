#pragma once

#include <QIcon>
#include <filesystem>
#include <string_view>

// The one table from the system symbol names the windows use to the desktop's icon theme, and the icons of files.
namespace Rillvane::Symbols {

// The freedesktop icon name that stands for a symbol; empty when no theme icon fits and the symbol is drawn.
std::string_view themeName(std::string_view symbol);
// The symbol as an icon in the palette's text colour: the theme's icon tinted, or a drawing of our own where the
// theme has none (an unknown symbol is drawn as a small circle, never left empty).
QIcon icon(std::string_view symbol);
// The application's own icon, as the desktop entry names it: from the theme when it is installed there, else the
// copy built into the program.
QIcon applicationIcon();
// The icon of a file or folder by its type, from the theme.
QIcon fileIcon(const std::filesystem::path& path);
// The icon of a folder's path: its own type's when it is there, else the theme's folder.
QIcon folderIcon(const std::filesystem::path& path);

} // namespace Rillvane::Symbols
