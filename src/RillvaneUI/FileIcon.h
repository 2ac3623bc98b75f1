#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <filesystem>

// The one provider of the icons of files, folders and file types that the windows draw, with one order of fallbacks:
// a user folder's own icon (home, Downloads, Documents, …), else the type's icon in the icon theme (Adwaita behind
// the user's, as the symbols find it), else the type's generic icon, else the theme's plain folder or file, else a
// drawn folder or page, so that it is never empty. Pixmaps are kept in QPixmapCache, which bounds them. Main thread.
namespace RillvaneUI {

// The icon the file manager shows for the file or folder at `path`. A path that does not exist is taken as a folder
// when `isFolder` says so, else by its name.
QIcon fileIcon(const std::filesystem::path& path, bool isFolder);
// That icon, `pixels` square on a screen of `ratio` device pixels per pixel.
QPixmap fileIconPixmap(const std::filesystem::path& path, bool isFolder, int pixels, qreal ratio);
// The icon of a file known only by its name (a download that may not be on disk yet): by the type of its
// extension, never looking at the disk.
QPixmap fileTypePixmap(const QString& name, int pixels, qreal ratio);

} // namespace RillvaneUI
