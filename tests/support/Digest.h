#pragma once

// Qt's own SHA-256, independent of the digest the file store computes. Header-only: for test targets that link Qt.

#include <QByteArray>
#include <QCryptographicHash>
#include <string>

namespace TestSupport {

// The lower-case hexadecimal SHA-256 of the bytes.
inline std::string sha256(const std::string& bytes) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())),
                                                       QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

} // namespace TestSupport
