#include "RillvaneLinux/DBusNotifier.h"

#include "PrivateBus.h"
#include "RillvaneEngine/Log.h"
#include "support/ManualMainQueue.h"
#include "support/ScopedIdentity.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneLinux::DBusNotifier;
using TestSupport::DBusMock;
using TestSupport::PrivateBus;

void ensureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "RillvaneLinuxTests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
}

// Runs the event loop until `done` holds or `milliseconds` have passed; returns whether it holds.
bool waitFor(const std::function<bool()>& done, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void runEventsFor(int milliseconds) {
    waitFor([] { return false; }, milliseconds);
}

const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString fileManager = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

bool toolsPresent() {
    return std::filesystem::exists("/usr/bin/dbus-daemon") &&
           QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import dbusmock"}) == 0;
}

DownloadRecord record(const std::string& url, const std::filesystem::path& folder, std::optional<std::string> name) {
    DownloadRecord r(7, System::Url::parse(url).value(), System::Url::file(folder, true), std::nullopt, System::Date{});
    r.name = std::move(name);
    return r;
}

class DBusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        if (!toolsPresent()) {
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock is missing (scripts/setup.sh installs them)";
        }
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->running()) << bus->failure();
        test = bus->connection();
        ASSERT_TRUE(test.isConnected());
        notifier = std::make_unique<DBusNotifier>(bus->connect(QStringLiteral("notifier")), settings, main);
    }

    void TearDown() override {
        notifier.reset();
        mocks.clear();
        bus.reset();
    }

    // Starts a mock service with `python3 -m dbusmock` and these arguments; null unless it comes to own `name`.
    DBusMock* startMock(const QStringList& arguments, const QString& name) {
        mocks.push_back(std::make_unique<DBusMock>(*bus, arguments, name));
        return mocks.back()->running() ? mocks.back().get() : nullptr;
    }

    DBusMock* startNotifications(const QString& capabilities = QStringLiteral("body body-markup actions")) {
        return startMock(
            {"--template", "notification_daemon", "-p", QStringLiteral("{\"capabilities\": \"%1\"}").arg(capabilities)},
            notifications);
    }

    // A mock of `name` at `path` with one method added to its main interface.
    bool startMockWithMethod(const QString& name, const QString& path, const QString& interface, const QString& method,
                             const QString& in, const QString& out, const QString& code) {
        if (!startMock({name, path, interface}, name)) {
            return false;
        }
        QDBusMessage add = QDBusMessage::createMethodCall(name, path, mockInterface, QStringLiteral("AddMethod"));
        add << QString() << method << in << out << code;
        return test.call(add).type() == QDBusMessage::ReplyMessage;
    }

    bool startFileManager() {
        return startMockWithMethod(fileManager, fileManagerPath, fileManager, QStringLiteral("ShowItems"),
                                   QStringLiteral("ass"), QString(), QString());
    }

    bool startPortal() {
        return startMockWithMethod(portal, portalPath, QStringLiteral("org.freedesktop.portal.OpenURI"),
                                   QStringLiteral("OpenDirectory"), QStringLiteral("sha{sv}"), QStringLiteral("o"),
                                   QStringLiteral("ret = '/org/freedesktop/portal/desktop/request/1/t'"));
    }

    // The arguments of each call of `method` that the mock at `service` has seen.
    std::vector<QVariantList> calls(const QString& service, const QString& path, const QString& method) {
        QDBusMessage ask =
            QDBusMessage::createMethodCall(service, path, mockInterface, QStringLiteral("GetMethodCalls"));
        ask << method;
        QDBusMessage reply = test.call(ask);
        std::vector<QVariantList> list;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return list;
        }
        const QDBusArgument argument = reply.arguments().at(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            qulonglong time = 0;
            QVariantList arguments;
            argument.beginStructure();
            argument >> time >> arguments;
            argument.endStructure();
            list.push_back(arguments);
        }
        argument.endArray();
        return list;
    }

    std::vector<QVariantList> notifyCalls() {
        return calls(notifications, notificationsPath, QStringLiteral("Notify"));
    }

    void emitFromService(const QString& signal, const QString& signature, const QVariantList& arguments) {
        QDBusMessage request = QDBusMessage::createMethodCall(notifications, notificationsPath, mockInterface,
                                                              QStringLiteral("EmitSignal"));
        request << QString() << signal << signature << QVariant(arguments);
        ASSERT_EQ(test.call(request).type(), QDBusMessage::ReplyMessage);
    }

    TestSupport::TempHome home;
    TestSupport::ScopedIdentity identity{RillvaneEngine::rillvaneIdentity()};
    System::Defaults defaults{home.config() / "Rillvane" / "defaults.json"};
    RillvaneSettings::Settings settings{RillvaneSettings::Settings::defaultsKey, defaults};
    TestSupport::ManualMainQueue main;
    std::unique_ptr<PrivateBus> bus;
    std::vector<std::unique_ptr<DBusMock>> mocks;
    QDBusConnection test{QString()};
    std::unique_ptr<DBusNotifier> notifier;
};

TEST_F(DBusNotifierTest, AFinishedDownloadIsPostedWithItsNameAndFolderAndAClickShowsTheFile) {
    ASSERT_TRUE(startNotifications());
    ASSERT_TRUE(startFileManager());
    DownloadRecord album = record("https://example.com/get?id=3", home.home() / "Music", "Album.zip");
    album.file = System::Url::file(home.home() / "Music" / "Album.zip");
    EXPECT_EQ(notifier->permission(), DBusNotifier::Permission::notAsked);

    notifier->finished(album);
    ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == 1; }));
    EXPECT_EQ(notifier->permission(), DBusNotifier::Permission::allowed);
    auto posted = notifyCalls();
    ASSERT_EQ(posted.size(), 1u);
    const QVariantList& call = posted[0];
    ASSERT_EQ(call.size(), 8);
    EXPECT_EQ(call[0].toString(), "Rillvane");
    EXPECT_EQ(call[1].toUInt(), 0u);
    EXPECT_EQ(call[3].toString(), "Album.zip");
    EXPECT_EQ(call[4].toString(), "Downloaded to Music.");
    EXPECT_EQ(call[5].toStringList(), (QStringList{"default", "Show in Folder"}));
    QVariantMap hints = qdbus_cast<QVariantMap>(call[6]);
    EXPECT_EQ(hints.value("desktop-entry").toString(), "quay.talvo.rillvane");
    EXPECT_EQ(hints.value("category").toString(), "transfer.complete");
    EXPECT_EQ(call[7].toInt(), -1);

    const auto delivered = notifier->delivered();
    EXPECT_EQ(delivered[0].content.title, "Album.zip");
    EXPECT_EQ(delivered[0].content.body, "Downloaded to Music.");
    EXPECT_EQ(delivered[0].identifier.size(), 36u);

    emitFromService(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                    {QVariant::fromValue(uint(1)), QStringLiteral("default")});
    ASSERT_TRUE(waitFor([&] { return main.pending() == 1; }));
    EXPECT_TRUE(calls(fileManager, fileManagerPath, QStringLiteral("ShowItems")).empty()); // not before the main queue
    main.drain();
    ASSERT_TRUE(waitFor([&] { return !calls(fileManager, fileManagerPath, QStringLiteral("ShowItems")).empty(); }));
    auto shown = calls(fileManager, fileManagerPath, QStringLiteral("ShowItems"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0][0].toStringList(), QStringList{QString::fromStdString(album.file->absoluteString())});
}

TEST_F(DBusNotifierTest, WithoutAFileManagerAClickShowsTheFileThroughThePortal) {
    ASSERT_TRUE(startNotifications());
    ASSERT_TRUE(startPortal());
    DownloadRecord album = record("https://example.com/a.iso", home.home() / "Disk Images", "a.iso");
    album.file = System::Url::file(home.home() / "Disk Images" / "a.iso");
    std::filesystem::create_directories(home.home() / "Disk Images");
    std::ofstream(home.home() / "Disk Images" / "a.iso") << "disk";
    notifier->finished(album);
    ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == 1; }));

    emitFromService(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                    {QVariant::fromValue(uint(1)), QStringLiteral("default")});
    ASSERT_TRUE(waitFor([&] { return main.pending() == 1; }));
    main.drain();
    ASSERT_TRUE(waitFor([&] { return !calls(portal, portalPath, QStringLiteral("OpenDirectory")).empty(); }));
    auto opened = calls(portal, portalPath, QStringLiteral("OpenDirectory"));
    ASSERT_EQ(opened.size(), 1u);
    // The portal was handed the file itself, and shows it in its folder.
    const QDBusUnixFileDescriptor handed = qvariant_cast<QDBusUnixFileDescriptor>(opened[0][1]);
    ASSERT_TRUE(handed.isValid());
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(handed.fileDescriptor())),
              home.home() / "Disk Images" / "a.iso");
}

TEST_F(DBusNotifierTest, ClicksCountOnlyFromTheServiceAndOnlyForFinishedFiles) {
    ASSERT_TRUE(startNotifications());
    DownloadRecord failing = record("https://example.com/b.zip", home.home(), "b.zip");
    notifier->failed(failing, "The server refused the download.");
    DownloadRecord album = record("https://example.com/a.zip", home.home(), "a.zip");
    album.file = System::Url::file(home.home() / "a.zip");
    notifier->finished(album);
    ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == 2; }));
    auto posted = notifyCalls();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0][4].toString(), "The server refused the download.");
    EXPECT_EQ(posted[0][5].toStringList(), (QStringList{"default", "Show in Downloads", "retry", "Try Again"}))
        << "no file to show: a click shows the row";
    EXPECT_EQ(qdbus_cast<QVariantMap>(posted[0][6]).value("category").toString(), "transfer.error");

    // Another client claiming a click on the finished download's notification.
    QDBusMessage forged = QDBusMessage::createSignal(notificationsPath, notifications, QStringLiteral("ActionInvoked"));
    forged << uint(2) << QStringLiteral("default");
    ASSERT_TRUE(test.send(forged));
    // The service's click on the failed download's notification; it comes after the forged one.
    emitFromService(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                    {QVariant::fromValue(uint(1)), QStringLiteral("default")});
    // A closing, after both, to know they have been handled.
    emitFromService(QStringLiteral("NotificationClosed"), QStringLiteral("uu"),
                    {QVariant::fromValue(uint(1)), QVariant::fromValue(uint(2))});
    ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == 1; }));
    EXPECT_EQ(main.posted(), 0u);
    EXPECT_EQ(notifier->delivered()[0].content.title, "a.zip");
}

// A click on a failure's notification shows the Downloads window at the download's row, from the main queue; every
// notification names the application's icon.
TEST_F(DBusNotifierTest, AClickOnAFailureShowsItsRowAndEveryNotificationCarriesTheAppIcon) {
    ASSERT_TRUE(startNotifications());
    std::vector<std::int64_t> shownRows;
    notifier->setShowRow([&shownRows](std::int64_t id) { shownRows.push_back(id); });
    DownloadRecord failing = record("https://example.com/b.zip", home.home(), "b.zip");
    notifier->failed(failing, "The server refused the download.");
    ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == 1; }));
    const auto posted = notifyCalls();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0][2].toString(), "quay.talvo.rillvane") << "the app icon, by its theme name";
    EXPECT_EQ(qdbus_cast<QVariantMap>(posted[0][6]).value("desktop-entry").toString(), "quay.talvo.rillvane");

    emitFromService(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                    {QVariant::fromValue(uint(1)), QStringLiteral("default")});
    ASSERT_TRUE(waitFor([&] { return main.pending() == 1; }));
    EXPECT_TRUE(shownRows.empty()) << "not before the main queue";
    main.drain();
    EXPECT_EQ(shownRows, std::vector<std::int64_t>{failing.id});
}

TEST_F(DBusNotifierTest, TheSwitchIsReadAtEveryEventAndWhileOffNothingIsAsked) {
    ASSERT_TRUE(startNotifications());
    DownloadRecord unnamed = record("https://example.com/files/Annual%20Report.pdf", home.home(), std::nullopt);
    settings.change([](RillvaneEngine::Config& config) { config.notifyWhenDone = false; });
    notifier->finished(unnamed);
    notifier->failed(unnamed, "Gone.");
    notifier->linkExpired(unnamed);
    runEventsFor(300);
    EXPECT_TRUE(calls(notifications, notificationsPath, QStringLiteral("GetCapabilities")).empty());
    EXPECT_TRUE(notifyCalls().empty());
    EXPECT_EQ(notifier->permission(), DBusNotifier::Permission::notAsked);

    settings.change([](RillvaneEngine::Config& config) { config.notifyWhenDone = true; });
    notifier->linkExpired(unnamed);
    ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == 1; }));
    auto posted = notifyCalls();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0][3].toString(), "Annual Report.pdf");
    EXPECT_EQ(posted[0][4].toString(), "The link expired. Paste a fresh one to carry on; nothing downloaded is lost.");
}

TEST_F(DBusNotifierTest, TheBodyIsEscapedOnlyForAServiceThatReadsMarkup) {
    struct Case {
        QString capabilities;
        QString body;
    };
    const std::string reason = "Couldn't write \"<x>\" & more";
    for (const Case& c : {Case{"body body-markup", "Couldn't write &quot;&lt;x&gt;&quot; &amp; more"},
                          Case{"body", QString::fromStdString(reason)}}) {
        DBusMock* service = startNotifications(c.capabilities);
        ASSERT_TRUE(service);
        std::size_t before = notifier->delivered().size();
        notifier->failed(record("https://example.com/x", home.home(), "x"), reason);
        ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == before + 1; }));
        auto posted = notifyCalls();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0][4].toString(), c.body);
        // The delivered list keeps the text itself.
        EXPECT_EQ(notifier->delivered().back().content.body, reason);
        service->stop();
        ASSERT_TRUE(waitFor([&] { return notifier->delivered().empty(); })) << "a stopped service's notifications stay";
    }
}

TEST_F(DBusNotifierTest, ClosedNotificationsLeaveTheDeliveredList) {
    ASSERT_TRUE(startNotifications());
    for (const char* name : {"one", "two", "three"}) {
        notifier->failed(record("https://example.com/x", home.home(), name), "Failed.");
    }
    ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == 3; }));
    QDBusMessage close = QDBusMessage::createMethodCall(notifications, notificationsPath, notifications,
                                                        QStringLiteral("CloseNotification"));
    close << 2;
    ASSERT_EQ(test.call(close).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == 2; }));
    std::vector<std::string> titles;
    for (const auto& delivered : notifier->delivered()) {
        titles.push_back(delivered.content.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Couldn't download one", "Couldn't download three"}));
}

TEST_F(DBusNotifierTest, WithoutANotificationServiceNothingIsPosted) {
    notifier->failed(record("https://example.com/x", home.home(), "x"), "Failed.");
    ASSERT_TRUE(waitFor([&] { return notifier->permission() == DBusNotifier::Permission::denied; }));
    EXPECT_TRUE(notifier->delivered().empty());
}

TEST(DBusNotifierWithoutBus, PostsNothingAndFailsNothing) {
    ensureApplication();
    TestSupport::TempHome home;
    System::Defaults defaults(home.config() / "defaults.json");
    RillvaneSettings::Settings settings(RillvaneSettings::Settings::defaultsKey, defaults);
    TestSupport::ManualMainQueue main;
    QDBusConnection none = QDBusConnection::connectToBus(
        QString::fromStdString("unix:path=" + (home.root() / "no-bus").string()), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    {
        DBusNotifier notifier(none, settings, main);
        DownloadRecord album = record("https://example.com/a.zip", home.home(), "a.zip");
        album.file = System::Url::file(home.home() / "a.zip");
        notifier.finished(album);
        notifier.failed(album, "Failed.");
        notifier.linkExpired(album);
        runEventsFor(100);
        EXPECT_TRUE(notifier.delivered().empty());
        EXPECT_EQ(notifier.permission(), DBusNotifier::Permission::notAsked);
        EXPECT_EQ(main.posted(), 0u);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

// Ten downloads added together (part01.bin to part10.bin) end in one notification: each end replaces the one
// before, and the last names how many finished and failed, with Try Again for the failed one.
TEST_F(DBusNotifierTest, DownloadsAddedTogetherEndInOneNotificationThatCountsThem) {
    ASSERT_TRUE(startNotifications());
    std::vector<std::int64_t> retried;
    notifier->setRetry([&retried](std::int64_t id) { retried.push_back(id); });
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= 10; ++id) {
        ids.push_back(id);
    }
    notifier->addedTogether(ids);
    for (std::int64_t id = 1; id <= 10; ++id) {
        char name[16];
        std::snprintf(name, sizeof name, "part%02lld.bin", static_cast<long long>(id));
        DownloadRecord part = record("https://example.com/" + std::string(name), home.home() / "Downloads", name);
        part.id = id;
        part.file = System::Url::file(home.home() / "Downloads" / name);
        if (id == 4) {
            notifier->failed(part, "The server says the file isn't there (404).");
        } else {
            notifier->finished(part);
        }
        ASSERT_TRUE(waitFor([&] { return notifyCalls().size() == static_cast<std::size_t>(id); })) << id;
    }
    const auto posted = notifyCalls();
    EXPECT_EQ(posted[0][1].toUInt(), 0u) << "the first is new";
    const uint shown = 1; // the mock's first id
    for (std::size_t i = 1; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i][1].toUInt(), shown) << "post " << i << " replaces the one before";
    }
    EXPECT_EQ(posted[2][3].toString(), "3 of 10 downloads finished");
    EXPECT_EQ(posted[4][3].toString(), "4 of 10 downloads finished, 1 failed");
    EXPECT_EQ(posted[9][3].toString(), "9 downloads finished, 1 failed");
    EXPECT_EQ(posted[9][4].toString(), "part04.bin: The server says the file isn't there (404).");
    EXPECT_EQ(posted[9][5].toStringList(), (QStringList{"default", "Show in Folder", "retry", "Try Again"}));
    ASSERT_TRUE(waitFor([&] {
        return notifier->delivered().size() == 1 &&
               notifier->delivered()[0].content.title == "9 downloads finished, 1 failed";
    })) << "one notification is listed, as it reads now";

    emitFromService(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                    {QVariant::fromValue(shown), QStringLiteral("retry")});
    ASSERT_TRUE(waitFor([&] { return !retried.empty(); }));
    EXPECT_EQ(retried, std::vector<std::int64_t>{4});
    EXPECT_EQ(main.pending(), 0u) << "Try Again shows no file";

    // Tried again and finished, the same notification says so.
    DownloadRecord again = record("https://example.com/part04.bin", home.home() / "Downloads", "part04.bin");
    again.id = 4;
    notifier->finished(again);
    ASSERT_TRUE(waitFor([&] { return notifyCalls().size() == 11; }));
    EXPECT_EQ(notifyCalls()[10][1].toUInt(), shown);
    EXPECT_EQ(notifyCalls()[10][3].toString(), "10 downloads finished");
    EXPECT_EQ(notifyCalls()[10][4].toString(), "Downloaded to Downloads.");
}

TEST_F(DBusNotifierTest, AFailureIsTitledWithWhatFailedAndOffersTryAgain) {
    ASSERT_TRUE(startNotifications());
    ASSERT_TRUE(startFileManager());
    std::vector<std::int64_t> retried;
    notifier->setRetry([&retried](std::int64_t id) { retried.push_back(id); });
    notifier->failed(record("https://example.com/a.iso", home.home(), "a.iso"), "The connection was lost.");
    ASSERT_TRUE(waitFor([&] { return notifier->delivered().size() == 1; }));
    const auto posted = notifyCalls();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0][3].toString(), "Couldn't download a.iso");
    EXPECT_EQ(posted[0][4].toString(), "The connection was lost.");
    EXPECT_EQ(posted[0][5].toStringList(), (QStringList{"default", "Show in Downloads", "retry", "Try Again"}));
    EXPECT_EQ(qdbus_cast<QVariantMap>(posted[0][6]).value("category").toString(), "transfer.error");

    emitFromService(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                    {QVariant::fromValue(uint(1)), QStringLiteral("retry")});
    ASSERT_TRUE(waitFor([&] { return !retried.empty(); }));
    EXPECT_EQ(retried, std::vector<std::int64_t>{7});
    runEventsFor(100);
    EXPECT_EQ(main.pending(), 0u);
    EXPECT_TRUE(calls(fileManager, fileManagerPath, QStringLiteral("ShowItems")).empty());
}

} // namespace
