/*
 * Supplies pixmaps and icons for named symbols, and icons for files judged by their names. Both
 * image() and fileIcon() keep what they make in static tables for the life of the process, and
 * icon() builds on image(), so its sizes are cached too. The tables have no lock and hold pixmaps
 * and icons, so calls belong on the GUI thread.
 */
#include "Rillvane/UI/Downloads/DownloadSymbols.h"

#include "Rillvane/UI/Symbols.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPainter>
#include <QPainterPath>

namespace Rillvane::DownloadSymbols {

QPixmap image(std::string_view symbol, int pixels, const QColor& colour) {
    // Rows draw the same few symbols over and over: each is rendered once per size and colour.
    static QHash<QString, QPixmap> drawn;
    // The symbol "pause" at 16 pixels in opaque black gets the key "pause/16/4278190080". The
    // colour's number includes its alpha, so shades that differ only in opacity are kept apart.
    const QString key = QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())) + QLatin1Char('/') +
                        QString::number(pixels) + QLatin1Char('/') + QString::number(colour.rgba());
    if (const auto found = drawn.constFind(key); found != drawn.constEnd()) {
        return *found;
    }
    QPixmap made = Symbols::image(symbol, pixels, colour);
    drawn.insert(key, made);
    return made;
}

QIcon icon(std::string_view symbol, const QColor& colour) {
    QIcon made;
    for (int pixels : {16, 20, 24, 32}) {
        made.addPixmap(image(symbol, pixels, colour));
    }
    return made;
}

QIcon fileIcon(const QString& name) {
    // Without a desktop (offscreen) Qt knows no theme; the symbol table's preparation serves file icons too.
    Symbols::prepareTheme();
    static QHash<QString, QIcon> byExtension;
    // Lower-cased so that "Photo.JPG" and "scan.jpg" share one entry. A name without an extension
    // uses the empty key and gets the type for unknown binary data.
    const QString extension = QFileInfo(name).suffix().toLower();
    const auto found = byExtension.constFind(extension);
    if (found != byExtension.constEnd()) {
        return *found;
    }
    const QMimeDatabase types;
    const QMimeType type = extension.isEmpty() ? types.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                               : types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // Tries the exact type's icon, then that of its broader family, then a generic file, and draws
    // a page only if the theme has none of them.
    QIcon made = QIcon::fromTheme(type.iconName());
    if (made.isNull()) {
        made = QIcon::fromTheme(type.genericIconName());
    }
    if (made.isNull()) {
        made = QIcon::fromTheme(QStringLiteral("application-x-generic"));
    }
    if (made.isNull()) {
        // A drawn page with a folded corner.
        QPixmap page(64, 64);
        page.fill(Qt::transparent);
        QPainter painter(&page);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.moveTo(14, 4);
        outline.lineTo(40, 4);
        outline.lineTo(52, 16);
        outline.lineTo(52, 60);
        outline.lineTo(14, 60);
        outline.closeSubpath();
        painter.setPen(QPen(QColor(120, 120, 120), 2));
        painter.setBrush(QColor(250, 250, 250));
        painter.drawPath(outline);
        made = QIcon(page);
    }
    // Fallbacks are stored as well, so an extension the theme lacks is not searched for again.
    byExtension.insert(extension, made);
    return made;
}

} // namespace Rillvane::DownloadSymbols
