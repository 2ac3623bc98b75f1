#include "Rillvane/Linux/SharedMimeInfo.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

namespace Rillvane::SharedMimeInfo {

std::optional<std::string> preferredExtension(std::string_view mediaType) {
    const QString name = QString::fromUtf8(mediaType.data(), static_cast<qsizetype>(mediaType.size()));
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    // Every type of the database but the inode/ ones (folders, devices, links) is a kind of application/octet-stream.
    if (!type.isValid() || !type.inherits(QStringLiteral("application/octet-stream"))) {
        return std::nullopt;
    }
    return type.preferredSuffix().toStdString();
}

} // namespace Rillvane::SharedMimeInfo
