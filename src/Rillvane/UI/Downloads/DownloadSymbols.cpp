#include "Rillvane/UI/Downloads/DownloadSymbols.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QStringList>
#include <array>
#include <utility>

namespace Rillvane::DownloadSymbols {
namespace {

// The theme's symbolic icons for the symbols the window names.
const std::array<std::pair<std::string_view, const char*>, 15> table = {{
    {"play.circle", "media-playback-start-symbolic"},
    {"play.fill", "media-playback-start-symbolic"},
    {"pause.circle", "media-playback-pause-symbolic"},
    {"pause.fill", "media-playback-pause-symbolic"},
    {"safari", "web-browser-symbolic"},
    {"link.circle", "insert-link-symbolic"},
    {"arrow.clockwise.circle", "view-refresh-symbolic"},
    {"magnifyingglass.circle", "system-search-symbolic"},
    {"plus", "list-add-symbolic"},
    {"info.circle", "dialog-information-symbolic"},
    {"arrow.down.circle", "folder-download-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"xmark.octagon.fill", "dialog-error-symbolic"},
    {"sidebar.right", "view-dual-symbolic"},
    {"doc", "text-x-generic"},
}};

// Without a desktop (offscreen) Qt knows neither the icon folders nor a theme: the XDG data folders' icons and
// Adwaita stand in.
void prepareTheme() {
    static const bool prepared = [] {
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& folder :
             QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "icons", QStandardPaths::LocateDirectory)) {
            if (!paths.contains(folder)) {
                paths << folder;
            }
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        if (QIcon::themeName().isEmpty()) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    (void)prepared;
}

QIcon themed(std::string_view symbol) {
    prepareTheme();
    for (const auto& [name, theme] : table) {
        if (name == symbol) {
            return QIcon::fromTheme(QString::fromLatin1(theme));
        }
    }
    return {};
}

} // namespace

QPixmap image(std::string_view symbol, int pixels, const QColor& colour) {
    // Rows draw the same few symbols over and over: each is rendered once per size and colour.
    static QHash<QString, QPixmap> drawn;
    const QString key = QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())) + QLatin1Char('/') +
                        QString::number(pixels) + QLatin1Char('/') + QString::number(colour.rgba());
    if (const auto found = drawn.constFind(key); found != drawn.constEnd()) {
        return *found;
    }
    QPixmap made(pixels, pixels);
    made.fill(Qt::transparent);
    QPainter painter(&made);
    painter.setRenderHint(QPainter::Antialiasing);
    const QIcon icon = themed(symbol);
    if (!icon.isNull()) {
        painter.drawPixmap(0, 0, icon.pixmap(pixels, pixels));
        // Symbolic icons take the colour in place of their own.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(made.rect(), colour);
    } else {
        // No theme icon: a ring, so that a symbol is never an empty box.
        painter.setPen(QPen(colour, std::max(1.0, pixels / 10.0)));
        painter.drawEllipse(QRectF(made.rect()).adjusted(pixels / 8.0, pixels / 8.0, -pixels / 8.0, -pixels / 8.0));
    }
    painter.end();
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
    prepareTheme();
    static QHash<QString, QIcon> byExtension;
    const QString extension = QFileInfo(name).suffix().toLower();
    const auto found = byExtension.constFind(extension);
    if (found != byExtension.constEnd()) {
        return *found;
    }
    const QMimeDatabase types;
    const QMimeType type = extension.isEmpty() ? types.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                               : types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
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
    byExtension.insert(extension, made);
    return made;
}

} // namespace Rillvane::DownloadSymbols
