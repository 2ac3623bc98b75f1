/*
 * Finds an icon by collecting theme names from the most specific to the most general and taking
 * the first one the theme can supply. A user folder's own name comes first, then the MIME type's
 * icon and generic icon, then the plain folder name. When none of them yields an icon, a page or
 * folder is painted in the application palette's colours.
 */
#include "Rillvane/UI/FileIcon.h"

#include "Rillvane/UI/Symbols.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStandardPaths>
#include <QString>
#include <array>
#include <utility>

namespace Rillvane {
namespace {

QString qtPath(const std::filesystem::path& path) {
    // decodeName turns the path's raw bytes into a QString by Qt's own file name rules, so the
    // result can be handed back to Qt's file classes.
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// The freedesktop icon of a user folder, or an empty name for any other folder.
QString userFolderIcon(const QString& path) {
    // Cleaning both sides lets paths compare as text: "/home/a/Music/" and "/home/a/./Music" both
    // become "/home/a/Music". Symbolic links are not resolved.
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
    // The first match wins, so when two of these locations are set to the same folder, the earlier
    // entry names the icon.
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
    // Three sizes are painted rather than one, so QIcon can pick a pixmap near the size it is
    // asked for instead of stretching a small one.
    for (int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The outlines below are given on a 16-unit square. For the 32-pixel pixmap the scale is
        // 2, so the 0.8 pen comes out 1.6 pixels wide and the folder's left edge, at 1.5, lands on
        // pixel 3.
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
        // The painter has to let go of the pixmap before the icon takes its copy.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon fileIcon(const std::filesystem::path& path, bool isFolder) {
    Symbols::prepareTheme();
    const QString name = qtPath(path);
    const QFileInfo info(name);
    // What is on disk outranks the caller's isFolder, which counts only when nothing exists at the
    // path.
    const bool folder = info.exists() ? info.isDir() : isFolder;
    QStringList names;
    if (folder) {
        if (QString place = userFolderIcon(name); !place.isEmpty()) {
            names << place;
        }
    }
    const QMimeDatabase types;
    // A folder's type is asked for by name, because a folder that does not exist yet has nothing
    // to inspect.
    const QMimeType type =
        folder ? types.mimeTypeForName(QStringLiteral("inode/directory")) : types.mimeTypeForFile(info);
    if (type.isValid()) {
        names << type.iconName() << type.genericIconName();
    }
    if (folder) {
        names << QStringLiteral("folder");
    }
    // The order of the names is the order of preference. For the Downloads folder,
    // "folder-download" is tried first and "folder" last.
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

} // namespace Rillvane
