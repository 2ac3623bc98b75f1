#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string_view>

// The symbols the Downloads window draws (file icons come from RillvaneUI/FileIcon).
namespace RillvaneUI::DownloadSymbols {

// The symbol table's image (RillvaneUI/Symbols), kept in QPixmapCache once drawn; never empty.
QPixmap image(std::string_view symbol, int pixels, const QColor& colour);
QIcon icon(std::string_view symbol, const QColor& colour);

} // namespace RillvaneUI::DownloadSymbols
