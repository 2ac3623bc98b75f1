/*
 * Each way of showing a file is a method that hands over to the next only on failure, so the first
 * success ends the chain without a word. The two D-Bus calls are asynchronous: their errors come
 * back through the event loop to a lambda that starts the next step. The last step runs
 * synchronously, and only there can the caller's `failed` be called.
 */
#include "RillvaneLinux/FileReveal.h"

#include "RillvaneEngine/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace RillvaneLinux {
namespace {

void logFailure(const std::string& step, const std::string& error) {
    RillvaneEngine::Log::files().error([&] { return "couldn't show the file through " + step + ": " + error; });
}

} // namespace

FileReveal::FileReveal(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

// `onError` is copied into the connection, since the reply comes after this method has returned.
// With `this` as the context, destroying the object drops the connection, so a late reply never
// reaches a lambda holding a dangling `this`.
template <class OnError> void FileReveal::whenFailed(const QDBusPendingCall& call, OnError onError) {
    // Owned by this object until it has answered, then deleted from the event loop.
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [onError](QDBusPendingCallWatcher* answered) {
        // The watcher is still emitting `finished` here, so deleting it outright would pull it
        // from under its own signal.
        answered->deleteLater();
        if (answered->isError()) {
            onError(answered->error().message().toStdString());
        }
    });
}

void FileReveal::reveal(const System::Url& file, const Failed& failed) {
    // The portal is reached over the same bus, so without a connection both D-Bus steps are
    // skipped.
    if (!bus_.isConnected()) {
        logFailure("the session bus", "there is none");
        openFolder(file, failed);
        return;
    }
    QDBusMessage show = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    show << QStringList{QString::fromStdString(file.absoluteString())} << QString();
    // `file` and `failed` are captured by copy because the caller's references may be gone when
    // the error arrives. A service that isn't there, or a call that times out, also ends up here
    // as an error.
    whenFailed(bus_.asyncCall(show), [this, file, failed](const std::string& error) {
        logFailure("the file manager", error);
        openDirectory(file, failed);
    });
}

void FileReveal::openDirectory(const System::Url& file, const Failed& failed) {
    // The portal takes the file itself as a descriptor (a path only, nothing is read) and shows its folder.
    const int descriptor = ::open(file.filePath().c_str(), O_PATH | O_CLOEXEC);
    // Without a descriptor there is nothing to hand the portal, but the folder may still open when
    // the file itself is gone.
    if (descriptor < 0) {
        logFailure("the desktop portal", "the file can't be opened");
        openFolder(file, failed);
        return;
    }
    QDBusMessage open = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenDirectory"));
    // QDBusUnixFileDescriptor keeps its own duplicate.
    open << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(descriptor)) << QVariantMap();
    ::close(descriptor);
    whenFailed(bus_.asyncCall(open), [this, file, failed](const std::string& error) {
        logFailure("the desktop portal", error);
        openFolder(file, failed);
    });
}

void FileReveal::openFolder(const System::Url& file, const Failed& failed) {
    if (openWithDefaultHandler(file.deletingLastPathComponent())) {
        return;
    }
    logFailure("the default handler", "none could be started");
    // Calling an empty `std::function` would throw `std::bad_function_call`.
    if (failed) {
        failed(file, "No file manager answered, and no program could open the folder.");
    }
}

// True means that a handler was asked to open the folder, not that a window appeared.
bool FileReveal::openWithDefaultHandler(const System::Url& folder) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(folder.absoluteString())));
}

} // namespace RillvaneLinux
