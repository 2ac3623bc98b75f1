#include "RillvaneLinux/SharedMimeInfo.h"

#include "RillvaneCore/MimeTypes.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>
#include <QStringList>

namespace RillvaneLinux::SharedMimeInfo {

std::optional<std::string> preferredExtension(std::string_view mediaType) {
    const QString name = QString::fromUtf8(mediaType.data(), static_cast<qsizetype>(mediaType.size()));
    const QMimeType type = QMimeDatabase().mimeTypeForName(name);
    // Every type of the database but the inode/ ones (folders, devices, links) is a kind of application/octet-stream.
    if (!type.isValid() || !type.inherits(QStringLiteral("application/octet-stream"))) {
        return std::nullopt;
    }
    // The database's first glob is not always the usual one (QuickTime's is "qt", PowerPoint's "ppz"): where the
    // built-in table's extension is one the database gives the type too, the table's choice names the file.
    const QStringList suffixes = type.suffixes();
    const std::string canonical = type.name().toStdString();
    for (const std::string_view asked : {mediaType, std::string_view(canonical)}) {
        if (const auto usual = RillvaneCore::MimeTypes::preferredExtension(asked)) {
            if (suffixes.contains(QString::fromUtf8(usual->data(), static_cast<qsizetype>(usual->size())))) {
                return std::string(*usual);
            }
        }
    }
    return type.preferredSuffix().toStdString();
}

} // namespace RillvaneLinux::SharedMimeInfo
