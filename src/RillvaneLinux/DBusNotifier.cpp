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
#include <utility>

namespace RillvaneLinux {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// The action a click on the notification's body invokes.
const QString defaultAction = QStringLiteral("default");
// The action that tries a failed download again.
const QString retryAction = QStringLiteral("retry");
// Series kept at most, the oldest forgotten first: one whose download was removed never ends.
constexpr std::size_t mostSeries = 64;

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, const RillvaneSettings::Settings& settings, System::MainQueue& main,
                           QObject* parent)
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
    if (Series* series = seriesOf(record.id)) {
        series->tally.finished(record);
        postSeries(*series, QStringLiteral("transfer.complete"));
        return;
    }
    if (!settings_.config().notifyWhenDone) {
        return;
    }
    post(NotificationContent::finished(record), QStringLiteral("transfer.complete"));
}

void DBusNotifier::addedTogether(const std::vector<std::int64_t>& ids) {
    if (series_.size() >= mostSeries) {
        series_.erase(series_.begin());
    }
    series_.push_back(Series{nextSeries_++, NotificationSeries(ids), 0, {}, false, false});
}

void DBusNotifier::notice(const std::string& text) {
    post(NotificationContent{MarblethCore::AppIdentity::current().name, text, std::nullopt, {}, {}},
         QStringLiteral("transfer"));
}

void DBusNotifier::failed(const RillvaneCore::DownloadRecord& record, const std::string& reason) {
    if (Series* series = seriesOf(record.id)) {
        series->tally.failed(record, reason);
        postSeries(*series, QStringLiteral("transfer.error"));
        return;
    }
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

DBusNotifier::Series* DBusNotifier::seriesOf(std::int64_t download) {
    // The latest first: a download is in one series, but ids may come back after a restart.
    for (auto series = series_.rbegin(); series != series_.rend(); ++series) {
        if (series->tally.holds(download)) {
            return &*series;
        }
    }
    return nullptr;
}

DBusNotifier::Series* DBusNotifier::seriesKeyed(std::uint64_t key) {
    auto found = std::find_if(series_.begin(), series_.end(), [key](const Series& one) { return one.key == key; });
    return found == series_.end() ? nullptr : &*found;
}

void DBusNotifier::postSeries(Series& series, const QString& category) {
    // Counted whatever the settings say, so that the notification shown after they change tells the whole series.
    if (!settings_.config().notifyWhenDone || !bus_.isConnected()) {
        return;
    }
    if (series.posting) {
        series.again = true;
        return;
    }
    series.posting = true;
    post(series.tally.content(), category, series.key);
}

void DBusNotifier::posted(std::uint64_t key, bool shown) {
    Series* series = seriesKeyed(key);
    if (series == nullptr) {
        return;
    }
    series->posting = false;
    if (std::exchange(series->again, false) && shown) {
        postSeries(*series, series->tally.content().retry.empty() ? QStringLiteral("transfer.complete")
                                                                  : QStringLiteral("transfer.error"));
    }
}

void DBusNotifier::post(const NotificationContent& content, const QString& category, std::uint64_t series) {
    if (!bus_.isConnected()) {
        return;
    }
    // Asked at every post, as the service may have changed: what it can show decides how the body is written.
    QDBusMessage ask = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    // Owned by this object until answered, then deleted from the event loop.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, content, category, series](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                capabilitiesAnswered(*answer, content, category, series);
            });
}

void DBusNotifier::capabilitiesAnswered(QDBusPendingCallWatcher& answer, const NotificationContent& content,
                                        const QString& category, std::uint64_t series) {
    QDBusPendingReply<QStringList> capabilities = answer;
    if (capabilities.isError()) {
        permission_ = Permission::denied;
        posted(series, false);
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
    } else if (content.row) {
        actions << defaultAction << QStringLiteral("Show in Downloads");
    }
    if (!content.retry.empty()) {
        actions << retryAction << QStringLiteral("Try Again");
    }
    // A series' notification takes the place of the one it showed before, where the same service still shows it.
    uint replaces = 0;
    if (const Series* shown = seriesKeyed(series); shown != nullptr && shown->server == server) {
        replaces = shown->shownId;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), text(MarblethCore::AppIdentity::current().bundleID));
    hints.insert(QStringLiteral("category"), category);

    QDBusMessage notify = QDBusMessage::createMethodCall(server, path, interface, QStringLiteral("Notify"));
    // The application's icon by its theme name, which is the desktop entry's id, beside the desktop-entry hint.
    notify << text(MarblethCore::AppIdentity::current().name) << replaces
           << text(MarblethCore::AppIdentity::current().bundleID) << text(content.title) << body << actions << hints
           << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, content, series](QDBusPendingCallWatcher* answer) {
                answer->deleteLater();
                notifyAnswered(*answer, content, series);
            });
}

void DBusNotifier::notifyAnswered(QDBusPendingCallWatcher& answer, NotificationContent content, std::uint64_t series) {
    QDBusPendingReply<uint> reply = answer;
    if (reply.isError()) {
        posted(series, false);
        return;
    }
    const QString server = reply.reply().service();
    const std::uint32_t id = reply.value();
    // A replaced notification keeps its id, and stays one entry of the list.
    auto same = std::find_if(shown_.begin(), shown_.end(),
                             [&](const Shown& shown) { return shown.id == id && shown.server == server; });
    if (same != shown_.end()) {
        same->delivered.content = std::move(content);
    } else {
        std::string identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        shown_.push_back(Shown{Delivered{std::move(identifier), std::move(content)}, server, id});
    }
    if (Series* told = seriesKeyed(series)) {
        told->shownId = id;
        told->server = server;
    }
    posted(series, true);
}

const DBusNotifier::Shown* DBusNotifier::find(std::uint32_t id, const QString& sender) const {
    auto found = std::find_if(shown_.begin(), shown_.end(),
                              [&](const Shown& shown) { return shown.id == id && shown.server == sender; });
    return found == shown_.end() ? nullptr : &*found;
}

void DBusNotifier::actionInvoked(uint id, const QString& action, const QDBusMessage& message) {
    const Shown* shown = find(id, message.service());
    if (!shown) {
        return;
    }
    if (action == retryAction) {
        const std::vector<std::int64_t> again = shown->delivered.content.retry;
        for (Series& series : series_) {
            if (series.shownId == id && series.server == message.service()) {
                series.tally.retrying(again);
            }
        }
        if (retry_) {
            for (std::int64_t download : again) {
                retry_(download);
            }
        }
        return;
    }
    // Any other action of one of ours, from the service that showed it, counts as a click: it shows the file, or
    // the download's row where there is no file.
    if (!shown->delivered.content.file) {
        if (const std::optional<std::int64_t> row = shown->delivered.content.row; row && showRow_) {
            main_.post([show = showRow_, id = *row] { show(id); });
        }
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
    // A series that has ended is done with once its notification goes; one still running posts afresh.
    std::erase_if(series_, [&](const Series& series) {
        return series.shownId == id && series.server == sender && series.tally.ended() && !series.posting;
    });
    for (Series& series : series_) {
        if (series.shownId == id && series.server == sender) {
            series.shownId = 0;
        }
    }
}

void DBusNotifier::serviceOwnerChanged(const QString& oldOwner) {
    if (oldOwner.isEmpty()) {
        return;
    }
    std::erase_if(shown_, [&](const Shown& shown) { return shown.server == oldOwner; });
    for (Series& series : series_) {
        if (series.server == oldOwner) {
            series.shownId = 0;
        }
    }
}

} // namespace RillvaneLinux
