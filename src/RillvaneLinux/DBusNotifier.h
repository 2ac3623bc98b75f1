#pragma once

#include "RillvaneEngine/Ports.h"
#include "RillvaneLinux/FileReveal.h"
#include "RillvaneLinux/NotificationContent.h"
#include "RillvaneLinux/NotificationSeries.h"
#include "RillvaneSettings/Settings.h"
#include "System/MainQueue.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace RillvaneLinux {

// The engine's notifier over the desktop's notification service (org.freedesktop.Notifications on the given bus,
// the session bus in the application). Each event posts a notification when the settings want them, read at every
// event. A click on a finished download's notification shows the file in the file manager, from the main queue.
// Only the service's own signals, from the bus name that posted the notification, are taken as clicks and
// closings. Downloads added together are told as one series: one notification, replaced as each ends (the service's
// replaces_id), naming how many finished and failed. A failure's notification offers Try Again, which hands its
// downloads to the retry callback, and a click on it shows the download's row in the Downloads window. Every
// notification carries the application's icon. Without a bus or a service nothing is posted and nothing fails. Made and
// used on the main thread.
class DBusNotifier final : public QObject, public RillvaneEngine::Notifier {
    Q_OBJECT

public:
    // Whether the service has taken notifications: not asked before the first post.
    enum class Permission { notAsked, allowed, denied };

    struct Delivered {
        std::string identifier; // a UUID, one per notification
        NotificationContent content;
    };

    DBusNotifier(QDBusConnection bus, const RillvaneSettings::Settings& settings, System::MainQueue& main,
                 QObject* parent = nullptr);
    ~DBusNotifier() override;
    DBusNotifier(const DBusNotifier&) = delete;
    DBusNotifier& operator=(const DBusNotifier&) = delete;

    void finished(const RillvaneCore::DownloadRecord& record) override;
    void failed(const RillvaneCore::DownloadRecord& record, const std::string& reason) override;
    void linkExpired(const RillvaneCore::DownloadRecord& record) override;
    void addedTogether(const std::vector<std::int64_t>& ids) override;
    // What Try Again does with each download of its notification; until set, it does nothing.
    void setRetry(std::function<void(std::int64_t)> retry) { retry_ = std::move(retry); }
    // What a click on a notification without a file (a failure's) does with its download; until set, nothing.
    void setShowRow(std::function<void(std::int64_t)> show) { showRow_ = std::move(show); }
    // A notice of the application's own, titled with its name, posted whatever the settings say about downloads.
    void notice(const std::string& text);

    // The notifications posted and not yet closed, oldest first.
    std::vector<Delivered> delivered() const;
    Permission permission() const { return permission_; }

private slots:
    void actionInvoked(uint id, const QString& action, const QDBusMessage& message);
    void notificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    struct Shown {
        Delivered delivered;
        QString server; // the unique bus name of the service that showed it
        std::uint32_t id;
    };

    // One series and its notification while it is shown. A change while a post is on its way waits for its answer,
    // so that the next post replaces the notification rather than adding a second.
    struct Series {
        std::uint64_t key;
        NotificationSeries tally;
        std::uint32_t shownId = 0; // 0 while not shown
        QString server;
        bool posting = false;
        bool again = false;
    };

    // `series` is the key of the series the notification tells of, 0 for one download's.
    void post(const NotificationContent& content, const QString& category, std::uint64_t series = 0);
    void capabilitiesAnswered(QDBusPendingCallWatcher& answer, const NotificationContent& content,
                              const QString& category, std::uint64_t series);
    void notifyAnswered(QDBusPendingCallWatcher& answer, NotificationContent content, std::uint64_t series);
    void serviceOwnerChanged(const QString& oldOwner);
    const Shown* find(std::uint32_t id, const QString& sender) const;
    Series* seriesOf(std::int64_t download);
    Series* seriesKeyed(std::uint64_t key);
    void postSeries(Series& series, const QString& category);
    void posted(std::uint64_t key, bool shown);

    QDBusConnection bus_;
    const RillvaneSettings::Settings& settings_;
    System::MainQueue& main_;
    std::unique_ptr<FileReveal> reveal_;
    std::unique_ptr<QDBusServiceWatcher> owner_;
    std::vector<Shown> shown_;
    std::vector<Series> series_;
    std::uint64_t nextSeries_ = 1;
    std::function<void(std::int64_t)> retry_;
    std::function<void(std::int64_t)> showRow_;
    Permission permission_ = Permission::notAsked;
};

} // namespace RillvaneLinux
