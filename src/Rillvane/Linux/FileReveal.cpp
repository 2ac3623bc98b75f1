/*
 * Asks the desktop's file manager over D-Bus to show a file and, when that call fails, turns to
 * the desktop portal with the file's folder. Both calls are asynchronous: `reveal` returns without
 * waiting, and the answers arrive through the event loop. A failure of the second call ends in the
 * log.
 */
#include "Rillvane/Linux/FileReveal.h"

#include "RillvaneEngine/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <string>

namespace Rillvane {

FileReveal::FileReveal(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

// Runs `failed` with the error's text if the call fails, and does nothing on success. The watcher
// is a child of this object, which is also the connection's context, so once the object is
// destroyed no callback can reach it.
template <class Failed> void FileReveal::whenFailed(const QDBusPendingCall& call, Failed failed) {
    // Owned by this object until it has answered, then deleted from the event loop.
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [failed](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        if (answered->isError()) {
            failed(answered->error().message().toStdString());
        }
    });
}

void FileReveal::reveal(const System::Url& file) {
    if (!bus_.isConnected()) {
        RillvaneEngine::Log::files().error([] { return std::string("couldn't show the file: no session bus"); });
        return;
    }
    QDBusMessage show = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    show << QStringList{QString::fromStdString(file.absoluteString())} << QString();
    // Worked out now and captured by value, because `file` is a reference that may be gone when
    // the answer arrives.
    System::Url folder = file.deletingLastPathComponent();
    whenFailed(bus_.asyncCall(show), [this, folder](const std::string&) { openFolder(folder); });
}

void FileReveal::openFolder(const System::Url& folder) {
    QDBusMessage open = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenURI"));
    open << QString() << QString::fromStdString(folder.absoluteString()) << QVariantMap();
    whenFailed(bus_.asyncCall(open), [](const std::string& error) {
        RillvaneEngine::Log::files().error([&] { return "couldn't show the file: " + error; });
    });
}

} // namespace Rillvane
