#include "RillvaneUI/FileIcon.h"

#include "RillvaneUI/Symbols.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QString>
#include <array>
#include <utility>

namespace RillvaneUI {
namespace {

QString qtPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// The freedesktop icon of a user folder, or an empty name for any other folder.
QString userFolderIcon(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    if (clean == QDir::cleanPath(QDir::homePath())) {
        return QStringLiteral("user-home");
    }
    static constexpr std::array<std::pair<QStandardPaths::StandardLocation, const char*>, 6> places{{
        {QStandardPaths::DownloadLocation, "folder-download"},
        {QStandardPaths::DocumentsLocation, "folder-documents"},
        {QStandardPaths::MusicLocation, "folder-music"},
        {QStandardPaths::PicturesLocation, "folder-pictures"},
        {QStandardPaths::MoviesLocation, "folder-videos"},
        {QStandardPaths::DesktopLocation, "user-desktop"},
    }};
    for (const auto& [location, icon] : places) {
        const QString place = QStandardPaths::writableLocation(location);
        if (!place.isEmpty() && QDir::cleanPath(place) == clean && clean != QDir::cleanPath(QDir::homePath())) {
            return QString::fromLatin1(icon);
        }
    }
    return {};
}

// A plain folder or page in the palette's colours, for a theme without the icon.
QIcon drawn(bool folder) {
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 16.0, size / 16.0);
        const QPalette palette = QGuiApplication::palette();
        painter.setPen(QPen(palette.color(QPalette::WindowText), 0.8));
        painter.setBrush(folder ? palette.color(QPalette::Highlight).lighter(130) : palette.color(QPalette::Base));
        QPainterPath outline;
        if (folder) {
            outline.moveTo(1.5, 3.5);
            outline.lineTo(6, 3.5);
            outline.lineTo(7.5, 5);
            outline.lineTo(14.5, 5);
            outline.lineTo(14.5, 13.5);
            outline.lineTo(1.5, 13.5);
        } else {
            outline.moveTo(3.5, 1.5);
            outline.lineTo(9.5, 1.5);
            outline.lineTo(12.5, 4.5);
            outline.lineTo(12.5, 14.5);
            outline.lineTo(3.5, 14.5);
        }
        outline.closeSubpath();
        painter.drawPath(outline);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// One order of fallbacks for every icon: the user folder's, the type's, its generic one, the theme's plain folder or
// file, then a drawing.
QIcon chosen(const QString& place, const QMimeType& type, bool folder) {
    QStringList names;
    if (!place.isEmpty()) {
        names << place;
    }
    if (type.isValid()) {
        names << type.iconName() << type.genericIconName();
    }
    names << (folder ? QStringLiteral("folder") : QStringLiteral("application-x-generic"));
    for (const QString& candidate : names) {
        if (!candidate.isEmpty()) {
            QIcon icon = QIcon::fromTheme(candidate);
            if (!icon.isNull()) {
                return icon;
            }
        }
    }
    return drawn(folder);
}

// What decides a cached pixmap besides the icon itself: its size, the themes and the palette (drawn icons take
// their colours from it).
struct Look {
    int pixels = 0;
    qreal ratio = 0;
    QString theme;
    QString fallbackTheme;
    std::array<QRgb, 3> colours{};
    friend bool operator==(const Look&, const Look&) = default;
};

// The same as text, for the pixmap cache's keys. Every row asks at every drawing, mostly for the same: the last one
// made is kept with what it was made of.
QString sizeAndLook(int pixels, qreal ratio) {
    static Look made;
    static QString text;
    const QPalette palette = QGuiApplication::palette();
    Look now{pixels,
             ratio,
             QIcon::themeName(),
             QIcon::fallbackThemeName(),
             {palette.color(QPalette::WindowText).rgba(), palette.color(QPalette::Highlight).rgba(),
              palette.color(QPalette::Base).rgba()}};
    if (text.isEmpty() || now != made) {
        text = QStringLiteral("%1@%2/%3/%4/%5.%6.%7")
                   .arg(now.pixels)
                   .arg(now.ratio)
                   .arg(now.theme, now.fallbackTheme)
                   .arg(now.colours[0])
                   .arg(now.colours[1])
                   .arg(now.colours[2]);
        made = std::move(now);
    }
    return text;
}

QPixmap cachedPixmap(const QString& key, const QIcon& icon, int pixels, qreal ratio) {
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = icon.pixmap(QSize(pixels, pixels), ratio);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// The icon of the file or folder at a path, and whether it stands for a folder.
std::pair<QIcon, bool> resolved(const std::filesystem::path& path, bool isFolder) {
    Symbols::prepareTheme();
    const QString name = qtPath(path);
    const QFileInfo info(name);
    const bool folder = info.exists() ? info.isDir() : isFolder;
    const QMimeDatabase types;
    const QMimeType type =
        folder ? types.mimeTypeForName(QStringLiteral("inode/directory")) : types.mimeTypeForFile(info);
    return {chosen(folder ? userFolderIcon(name) : QString(), type, folder), folder};
}

} // namespace

QIcon fileIcon(const std::filesystem::path& path, bool isFolder) {
    return resolved(path, isFolder).first;
}

QPixmap fileIconPixmap(const std::filesystem::path& path, bool isFolder, int pixels, qreal ratio) {
    const auto [icon, folder] = resolved(path, isFolder);
    // Icons of the theme are kept by name, drawings by what they draw.
    QString which = icon.name();
    if (which.isEmpty()) {
        which = folder ? QStringLiteral("drawn folder") : QStringLiteral("drawn page");
    }
    return cachedPixmap(QStringLiteral("rillvane/file-icon/") + which + QLatin1Char('/') + sizeAndLook(pixels, ratio),
                        icon, pixels, ratio);
}

QPixmap fileTypePixmap(const QString& name, int pixels, qreal ratio) {
    // Every row of the same type shows the same icon, kept by the type's name: the type comes from the whole name,
    // since "a.tar.gz" and "a.gz" end alike but are not of one type.
    // A row is drawn again at every change of the list, and matching a name against the type database's patterns
    // costs far more than the drawing: each name's type is kept, the names of a screenful and more.
    static QHash<QString, QMimeType> typesByName;
    constexpr qsizetype keptNames = 4096;
    auto known = typesByName.constFind(name);
    if (known == typesByName.constEnd()) {
        const QMimeDatabase types;
        const QMimeType found = QFileInfo(name).suffix().isEmpty()
                                    ? types.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                    : types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        if (typesByName.size() >= keptNames) {
            typesByName.clear();
        }
        known = typesByName.insert(name, found);
    }
    const QString key =
        QStringLiteral("rillvane/file-type/") + known->name() + QLatin1Char('/') + sizeAndLook(pixels, ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    Symbols::prepareTheme();
    return cachedPixmap(key, chosen(QString(), *known, false), pixels, ratio);
}

} // namespace RillvaneUI
