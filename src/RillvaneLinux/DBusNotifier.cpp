#include "RillvaneLinux/DBusNotifier.h"

#include "MarblethCore/AppIdentity.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>
#include <algorithm>

namespace Rillvane {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// The action a click on the notification's body invokes.
const QString defaultAction = QStringLiteral("default");

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, const Settings& settings, System::MainQueue& main, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), settings_(settings), main_(main),
      reveal_(std::make_unique<FileReveal>(bus_)) {
    if (!bus_.isConnected()) {
        return;
    }
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString, QDBusMessage)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint, QDBusMessage)));
    // A service that goes away takes its notifications with it.
    owner_ = std::make_unique<QDBusServiceWatcher>(service, bus_, QDBusServiceWatcher::WatchForOwnerChange);
    connect(owner_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString&) { serviceOwnerChanged(oldOwner); });
}

DBusNotifier::~DBusNotifier() = default;

void DBusNotifier::finished(const RillvaneCore::DownloadRecord& record) {
    if (!settings_.config().notifyWhenDone) {
        return;
    }
    post(NotificationContent::finished(record), QStringLiteral("transfer.complete"));
}

void DBusNotifier::notice(const std::string& text) {
    post(NotificationContent{MarblethCore::AppIdentity::current().name, text, std::nullopt},
         QStringLiteral("transfer"));
}

void DBusNotifier::failed(const RillvaneCore::DownloadRecord& record, const std::string& reason) {
    if (!settings_.config().notifyWhenDone) {
        return;
    }
    post(NotificationContent::failed(record, reason), QStringLiteral("transfer.error"));
}

void DBusNotifier::linkExpired(const RillvaneCore::DownloadRecord& record) {
    if (!settings_.config().notifyWhenDone) {
        return;
    }
    post(NotificationContent::linkExpired(record), QStringLiteral("transfer.error"));
}

std::vector<DBusNotifier::Delivered> DBusNotifier::delivered() const {
    std::vector<Delivered> list;
    list.reserve(shown_.size());
    for (const Shown& shown : shown_) {
        list.push_back(shown.delivered);
    }
    return list;
}

void DBusNotifier::post(const NotificationContent& content, const QString& category) {
    if (!bus_.isConnected()) {
        return;
    }
    // Asked at every post, as the service may have changed: what it can show decides how the body is written.
    QDBusMessage ask = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    // Owned by this object until answered, then deleted from the event loop.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, content, category](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                capabilitiesAnswered(*answer, content, category);
            });
}

void DBusNotifier::capabilitiesAnswered(QDBusPendingCallWatcher& answer, const NotificationContent& content,
                                        const QString& category) {
    QDBusPendingReply<QStringList> capabilities = answer;
    if (capabilities.isError()) {
        permission_ = Permission::denied;
        return;
    }
    permission_ = Permission::allowed;
    // The same service instance that answered shows the notification.
    QString server = capabilities.reply().service();
    QString body = text(content.body);
    if (capabilities.value().contains(QStringLiteral("body-markup"))) {
        // Such a service reads the body as markup; names with "&" or "<" must still show as they are.
        body = body.toHtmlEscaped();
    }
    QStringList actions;
    if (content.file) {
        actions << defaultAction << QStringLiteral("Show in Folder");
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), text(MarblethCore::AppIdentity::current().bundleID));
    hints.insert(QStringLiteral("category"), category);

    QDBusMessage notify = QDBusMessage::createMethodCall(server, path, interface, QStringLiteral("Notify"));
    notify << text(MarblethCore::AppIdentity::current().name) << uint(0) << QString() << text(content.title) << body
           << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, content](QDBusPendingCallWatcher* posted) {
        posted->deleteLater();
        notifyAnswered(*posted, content);
    });
}

void DBusNotifier::notifyAnswered(QDBusPendingCallWatcher& answer, NotificationContent content) {
    QDBusPendingReply<uint> reply = answer;
    if (reply.isError()) {
        return;
    }
    std::string identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    shown_.push_back(
        Shown{Delivered{std::move(identifier), std::move(content)}, reply.reply().service(), reply.value()});
}

const DBusNotifier::Shown* DBusNotifier::find(std::uint32_t id, const QString& sender) const {
    auto found = std::find_if(shown_.begin(), shown_.end(),
                              [&](const Shown& shown) { return shown.id == id && shown.server == sender; });
    return found == shown_.end() ? nullptr : &*found;
}

void DBusNotifier::actionInvoked(uint id, const QString&, const QDBusMessage& message) {
    // Any action of one of ours, from the service that showed it, counts as a click.
    const Shown* shown = find(id, message.service());
    if (!shown || !shown->delivered.content.file) {
        return;
    }
    System::Url file = *shown->delivered.content.file;
    QPointer<FileReveal> reveal(reveal_.get());
    main_.post([reveal, file] {
        if (reveal) {
            reveal->reveal(file);
        }
    });
}

void DBusNotifier::notificationClosed(uint id, uint, const QDBusMessage& message) {
    QString sender = message.service();
    std::erase_if(shown_, [&](const Shown& shown) { return shown.id == id && shown.server == sender; });
}

void DBusNotifier::serviceOwnerChanged(const QString& oldOwner) {
    if (oldOwner.isEmpty()) {
        return;
    }
    std::erase_if(shown_, [&](const Shown& shown) { return shown.server == oldOwner; });
}

} // namespace Rillvane
