#pragma once

#include <QIcon>
#include <filesystem>

namespace Rillvane {

// The icon the file manager shows for the file or folder at `path`: the user folders (home, Downloads, Documents,
// …) by their own icons, anything else by its type's icon in the icon theme (Adwaita behind the user's, as the
// symbols find it), else the type's generic icon, else a drawn page or folder, so that it is never empty. A path that does not exist is taken as a folder when `isFolder`
// says so, else by its name.
QIcon fileIcon(const std::filesystem::path& path, bool isFolder);

} // namespace Rillvane
