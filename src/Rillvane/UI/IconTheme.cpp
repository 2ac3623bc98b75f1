/*
 * Sets up Qt's process-wide icon lookup. The XDG folders are worked out from the environment and
 * appended to the search paths Qt already has, and then the theme and fallback theme names are
 * settled.
 */
#include "Rillvane/UI/IconTheme.h"

#include <QDir>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Rillvane::IconTheme {
namespace {

// The freedesktop icon folders in the order the icon theme specification searches them.
QStringList xdgIconFolders() {
    QStringList folders;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset variable and an empty one are treated alike, and both take the default.
    if (dataHome.isEmpty()) {
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    }
    folders << QDir::homePath() + QStringLiteral("/.icons") << dataHome + QStringLiteral("/icons");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    // Empty parts are skipped, since "/a::/b" would otherwise add a bare "/icons" between the two
    // real folders.
    for (const QString& folder : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        folders << folder + QStringLiteral("/icons");
    }
    return folders;
}

} // namespace

void install() {
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder : xdgIconFolders()) {
        // Folders Qt already lists keep their place, so its own order still comes first and a
        // second call adds no duplicates.
        if (!paths.contains(folder)) {
            paths << folder;
        }
    }
    if (paths != QIcon::themeSearchPaths()) {
        QIcon::setThemeSearchPaths(paths);
    }
    if (QIcon::themeName().isEmpty()) {
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

} // namespace Rillvane::IconTheme
