#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string_view>

// The symbols and file icons the Downloads window draws.
namespace Rillvane::DownloadSymbols {

// The symbol table's image (Rillvane/UI/Symbols), kept once drawn; never empty.
QPixmap image(std::string_view symbol, int pixels, const QColor& colour);
QIcon icon(std::string_view symbol, const QColor& colour);

// The icon of a file's type, by the extension of its name: the type's icon in the theme, else its generic icon,
// else a plain document. Kept per extension, since every row of the same kind shows the same.
QIcon fileIcon(const QString& name);

} // namespace Rillvane::DownloadSymbols
