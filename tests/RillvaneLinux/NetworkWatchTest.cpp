/*
 * Checks how NetworkWatch turns NetworkManager's State and Metered into reports of online and
 * limited. The translation is tested alone with a table, then the whole watch against a mock on a
 * private bus. There a Recorder collects the reports while the test changes properties, sends
 * signals, or stops and restarts the mock. Reports arrive through the event loop, so a test spins
 * until the expected count is reached, then compares the full history to catch extra ones.
 */
#include "RillvaneLinux/NetworkWatch.h"

#include "PrivateBus.h"
#include "support/Linux/QtEventLoop.h"

#include <QDBusVariant>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

namespace RillvaneLinux {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NetworkWatch, outside the unnamed one. Without it a failed comparison would not show reports in
// readable words.
void PrintTo(const NetworkWatch::Report& report, std::ostream* out) {
    *out << (report.online ? "online" : "offline") << ", "
         << (report.limited ? RillvaneEngine::rawValue(*report.limited) : "not limited");
}

} // namespace RillvaneLinux

namespace {

using namespace std::chrono_literals;
using RillvaneEngine::LimitedNetwork;
using RillvaneLinux::NetworkWatch;
using Report = NetworkWatch::Report;
using TestSupport::DBusMock;
using TestSupport::PrivateBus;
using TestSupport::spinFor;
using TestSupport::spinUntil;

const QString networkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString managerPath = QStringLiteral("/org/freedesktop/NetworkManager");
// The object SetProperty is called on, with the manager's path passed as its first argument.
// AddProperty and EmitSignal are called on the manager's path directly.
const QString mockRoot = QStringLiteral("/org/freedesktop");
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// NMState and NMMetered values.
constexpr uint asleep = 10, disconnected = 20, disconnecting = 30, connecting = 40;
// These three count as online, the four above as offline.
constexpr uint connectedLocal = 50, connectedSite = 60, connectedGlobal = 70;
// Only two of these limit the network: 1 is reported as low data mode and 3 as a hotspot. The
// values 0, 2 and 4 give no limit.
constexpr uint meteredUnknown = 0, meteredYes = 1, meteredNo = 2, meteredGuessYes = 3, meteredGuessNo = 4;

// Online or offline, each with no limit, hotspot or low data: the six reports the tests expect.
constexpr Report online{true, std::nullopt};
constexpr Report offline{false, std::nullopt};
constexpr Report onlineHotspot{true, LimitedNetwork::hotspot};
constexpr Report offlineHotspot{false, LimitedNetwork::hotspot};
constexpr Report onlineLowData{true, LimitedNetwork::lowDataMode};
constexpr Report offlineLowData{false, LimitedNetwork::lowDataMode};

TEST(NetworkWatchTranslateTest, StateGivesOnlineAndMeteredGivesTheKindWhateverTheState) {
    struct Case {
        std::optional<std::uint32_t> state;
        std::optional<std::uint32_t> metered;
        Report expected;
    };
    // Missing knowledge leans towards online: an absent state and 0 both give it, while an
    // unfamiliar number such as 12345 gives offline. An unfamiliar metered value such as 99 sets
    // no limit. The limit is kept when offline, so state 20 with metered 3 is an offline hotspot.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, online},
        {connectedGlobal, std::nullopt, online},
        {connectedSite, meteredNo, online},
        {connectedLocal, meteredGuessNo, online},
        {connecting, std::nullopt, offline},
        {disconnecting, meteredUnknown, offline},
        {disconnected, std::nullopt, offline},
        {asleep, std::nullopt, offline},
        {0, std::nullopt, online}, // NetworkManager can't tell: not taken as offline
        {12345, std::nullopt, offline},
        {connectedGlobal, meteredGuessYes, onlineHotspot},
        {connectedGlobal, meteredYes, onlineLowData},
        {disconnected, meteredGuessYes, offlineHotspot},
        {asleep, meteredYes, offlineLowData},
        {std::nullopt, meteredGuessYes, onlineHotspot},
        {connectedGlobal, 99, online},
    };
    for (const auto& c : cases) {
        // An absent value prints as 4294967295, because -1 is converted to the unsigned type.
        EXPECT_EQ(NetworkWatch::translate(c.state, c.metered), c.expected)
            << "state " << c.state.value_or(-1) << ", metered " << c.metered.value_or(-1);
    }
}

// What a handler was given, and whether it always came on the main thread.
struct Recorder {
    std::vector<Report> reports;
    bool onMainThread = true;
    // Taken when the Recorder is constructed, so it has to be created on the test's main thread.
    std::thread::id mainThread = std::this_thread::get_id();

    // The handler keeps a pointer to this Recorder. The tests declare the Recorder before the
    // watch, so the watch is destroyed first.
    NetworkWatch::Handler handler() {
        return [this](bool isOnline, std::optional<LimitedNetwork> limited) {
            // Once false it stays false, so a single report on another thread is still seen at the
            // end.
            onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
            reports.push_back({isOnline, limited});
        };
    }
    // Waits for at least this many reports and returns false after ten seconds. It does not notice
    // extra ones, which is why tests compare the whole list afterwards.
    bool waitFor(std::size_t count) {
        return spinUntil([&] { return reports.size() >= count; }, 10s);
    }
};

class NetworkWatchTest : public TestSupport::PrivateBusTest {
protected:
    std::unique_ptr<DBusMock> startNetworkManager() const {
        return startMock(QStringLiteral("networkmanager"), networkManager);
    }

    // A failed mock call marks the test as failed but lets it go on, so a later wait may fail as
    // well.
    static void expectReply(const QDBusMessage& reply) {
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    // Wraps the value so that it travels as a D-Bus variant, which the mock's property methods
    // take, and not as its bare type.
    static QVariant variant(const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); }

    // Sets a property of NetworkManager and sends PropertiesChanged for it, as NetworkManager does.
    static void set(const DBusMock& nm, const QString& name, const QVariant& value) {
        expectReply(nm.call(mockRoot, mockInterface, QStringLiteral("SetProperty"),
                            {managerPath, networkManager, name, variant(value)}));
    }
    // The Metered property, which the mock lacks until given one (as older NetworkManagers do).
    static void addMetered(const DBusMock& nm, uint metered) {
        expectReply(nm.call(managerPath, mockInterface, QStringLiteral("AddProperty"),
                            {networkManager, QStringLiteral("Metered"), variant(metered)}));
    }
    // NetworkManager's own StateChanged signal, without any property change.
    static void emitStateChanged(const DBusMock& nm, uint state) {
        // The last argument is itself a list, holding the signal's arguments. Its one uint must
        // match the signature "u".
        expectReply(nm.call(managerPath, mockInterface, QStringLiteral("EmitSignal"),
                            {networkManager, QStringLiteral("StateChanged"), QStringLiteral("u"),
                             QVariant(QVariantList{QVariant::fromValue(state)})}));
    }
};

TEST_F(NetworkWatchTest, FirstReportGivesTheNetworkAsItIs) {
    auto nm = startNetworkManager();
    ASSERT_TRUE(nm->running());
    // Added once, so that each case below can set it like State.
    addMetered(*nm, meteredUnknown);
    struct Case {
        QVariant state;
        QVariant metered;
        Report expected;
    };
    // In the last two rows a converted 20 would mean offline, and a converted "3" or true would
    // mean a limit. Online without a limit therefore shows that the values were ignored, not
    // converted.
    const std::vector<Case> cases{
        {connectedGlobal, meteredNo, online},
        {connectedSite, meteredYes, onlineLowData},
        {connectedLocal, meteredGuessYes, onlineHotspot},
        {disconnected, meteredGuessYes, offlineHotspot},
        {connecting, meteredGuessNo, offline},
        {asleep, meteredUnknown, offline},
        // Values of the wrong type count as not known.
        {QStringLiteral("20"), QStringLiteral("3"), online},
        {QVariant::fromValue(qint32(20)), QVariant(true), online},
    };
    // Both properties are set before the watch exists, so its first report has to come from
    // reading them, not from a change signal.
    for (const auto& c : cases) {
        set(*nm, QStringLiteral("State"), c.state);
        set(*nm, QStringLiteral("Metered"), c.metered);
        Recorder recorder;
        NetworkWatch watch(bus_->connection());
        watch.start(recorder.handler());
        EXPECT_TRUE(recorder.reports.empty()); // never from inside start
        ASSERT_TRUE(recorder.waitFor(1));
        // Gives a second report time to arrive, so the comparison below also proves there was just
        // one.
        spinFor(30ms);
        EXPECT_EQ(recorder.reports, std::vector<Report>{c.expected}) << c.state.toString().toStdString();
        EXPECT_TRUE(recorder.onMainThread);
    }
}

TEST_F(NetworkWatchTest, ReportsEachChangeOnce) {
    auto nm = startNetworkManager();
    ASSERT_TRUE(nm->running());
    Recorder recorder;
    NetworkWatch watch(bus_->connection());
    watch.start(recorder.handler());
    // Without this wait the first change could be merged into the initial reading, and the history
    // would lack its opening online.
    ASSERT_TRUE(recorder.waitFor(1));

    struct Step {
        const char* what;
        std::function<void()> change;
        std::optional<Report> expected; // none: no report
    };
    // The order matters, since each step builds on the state left by the one before. The Metered
    // property first appears with 2, which changes nothing and so gives no report. After "hotspot
    // offline" the State property stays at 40, so only the signal carrying 60 can bring the
    // network back online. Setting State to 70 then repeats what was last reported and stays
    // silent.
    const std::vector<Step> steps{
        {"disconnected", [&] { set(*nm, QStringLiteral("State"), disconnected); }, offline},
        {"connected", [&] { set(*nm, QStringLiteral("State"), connectedGlobal); }, online},
        {"metered appears", [&] { addMetered(*nm, meteredNo); }, std::nullopt},
        {"low data on", [&] { set(*nm, QStringLiteral("Metered"), meteredYes); }, onlineLowData},
        {"low data off", [&] { set(*nm, QStringLiteral("Metered"), meteredNo); }, online},
        {"hotspot", [&] { set(*nm, QStringLiteral("Metered"), meteredGuessYes); }, onlineHotspot},
        {"hotspot offline", [&] { set(*nm, QStringLiteral("State"), connecting); }, offlineHotspot},
        {"state signal", [&] { emitStateChanged(*nm, connectedSite); }, onlineHotspot},
        {"still online", [&] { set(*nm, QStringLiteral("State"), connectedGlobal); }, std::nullopt},
        {"guessed not metered", [&] { set(*nm, QStringLiteral("Metered"), meteredGuessNo); }, online},
    };
    // Starts with the report already received, then grows by one for each step that should report.
    std::vector<Report> expected{online};
    for (const auto& step : steps) {
        step.change();
        if (step.expected) {
            expected.push_back(*step.expected);
            ASSERT_TRUE(recorder.waitFor(expected.size())) << step.what;
        } else {
            // No report is due, so the loop runs for a fixed time to let a wrong one show up.
            spinFor(50ms);
        }
        EXPECT_EQ(recorder.reports, expected) << step.what;
    }
    // Catches a late duplicate from the last step, whose wait ended as soon as its report came.
    spinFor(50ms);
    EXPECT_EQ(recorder.reports, expected);
    EXPECT_TRUE(recorder.onMainThread);
}

TEST_F(NetworkWatchTest, WithoutNetworkManagerTheNetworkIsOnlineAndNotLimited) {
    Recorder recorder;
    NetworkWatch watch(bus_->connection());
    // No mock is started here, so State and Metered both stay unknown.
    watch.start(recorder.handler());
    EXPECT_TRUE(recorder.reports.empty());
    ASSERT_TRUE(recorder.waitFor(1));
    spinFor(30ms);
    EXPECT_EQ(recorder.reports, std::vector<Report>{online});
}

TEST_F(NetworkWatchTest, FollowsNetworkManagerLeavingAndComingBack) {
    auto nm = startNetworkManager();
    ASSERT_TRUE(nm->running());
    set(*nm, QStringLiteral("State"), disconnected);
    Recorder recorder;
    NetworkWatch watch(bus_->connection());
    watch.start(recorder.handler());
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.reports.back(), offline);

    // Stopped explicitly because the assignment below destroys the old mock only after the new one
    // has started, and both use the same bus name. With the service gone the last known offline no
    // longer counts, and the report returns to online.
    nm->stop();
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.reports.back(), online);

    // A fresh NetworkManager is read when it comes, and its signals are heard.
    nm = startNetworkManager();
    ASSERT_TRUE(nm->running());
    // Metered 2 on the fresh mock still means online without a limit, the same as the last report.
    // The third report is thus the hotspot set next.
    addMetered(*nm, meteredNo);
    set(*nm, QStringLiteral("Metered"), meteredGuessYes);
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.reports.back(), onlineHotspot);
    set(*nm, QStringLiteral("State"), disconnected);
    // The hotspot limit has to survive this change of State alone, which shows that the two values
    // are tracked separately after the restart.
    ASSERT_TRUE(recorder.waitFor(4));
    EXPECT_EQ(recorder.reports.back(), offlineHotspot);
}

TEST_F(NetworkWatchTest, ALaterStartOnlyReplacesTheHandler) {
    auto nm = startNetworkManager();
    ASSERT_TRUE(nm->running());
    Recorder first;
    Recorder second;
    NetworkWatch watch(bus_->connection());
    watch.start(first.handler());
    ASSERT_TRUE(first.waitFor(1));
    // The new handler is not told the current state. A repeated online would stand before offline
    // in its list and fail the last check.
    watch.start(second.handler());
    set(*nm, QStringLiteral("State"), disconnected);
    ASSERT_TRUE(second.waitFor(1));
    // Leaves time for the replaced handler to be called by mistake before both lists are compared.
    spinFor(30ms);
    EXPECT_EQ(first.reports, std::vector<Report>{online});
    EXPECT_EQ(second.reports, std::vector<Report>{offline});
}

TEST(NetworkWatchWithoutBusTest, ReportsOnlineAndNotLimitedOnce) {
    TestSupport::qtApplication();
    Recorder recorder;
    NetworkWatch watch(QDBusConnection(QStringLiteral("rillvane-no-such-connection")));
    // Even with no bus to ask, the handler gets its first report, and it still comes through the
    // event loop after start has returned.
    watch.start(recorder.handler());
    EXPECT_TRUE(recorder.reports.empty());
    ASSERT_TRUE(recorder.waitFor(1));
    spinFor(20ms);
    EXPECT_EQ(recorder.reports, std::vector<Report>{online});
}

} // namespace
