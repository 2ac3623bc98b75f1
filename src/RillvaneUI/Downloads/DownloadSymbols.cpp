#include "RillvaneUI/Downloads/DownloadSymbols.h"

#include "RillvaneUI/Symbols.h"

#include <QPixmapCache>

namespace RillvaneUI::DownloadSymbols {

QPixmap image(std::string_view symbol, int pixels, const QColor& colour) {
    // Rows draw the same few symbols over and over: each is rendered once per size and colour.
    const QString key = QStringLiteral("rillvane/symbol/") +
                        QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())) + QLatin1Char('/') +
                        QString::number(pixels) + QLatin1Char('/') + QString::number(colour.rgba());
    QPixmap made;
    if (QPixmapCache::find(key, &made)) {
        return made;
    }
    made = Symbols::image(symbol, pixels, colour);
    QPixmapCache::insert(key, made);
    return made;
}

QIcon icon(std::string_view symbol, const QColor& colour) {
    QIcon made;
    for (int pixels : {16, 20, 24, 32}) {
        made.addPixmap(image(symbol, pixels, colour));
    }
    return made;
}

} // namespace RillvaneUI::DownloadSymbols
