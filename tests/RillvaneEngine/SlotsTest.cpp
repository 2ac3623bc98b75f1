// Download slots, the network going away and coming back, and limited networks.

#include "EngineFixture.h"

namespace EngineTesting {
namespace {

using RillvaneCore::Checksum;
using RillvaneCore::Piece;
using RillvaneEngine::LimitedNetwork;

class Slots : public EngineTest {};

TEST_F(Slots, QueuedDownloadsStartWhileSlotsAreFree) {
    Config config;
    // One slot: the first download takes it and the other three queue in the order they were
    // added.
    config.simultaneous = 1;
    startManager(config);
    const std::int64_t running = addServed(link(1), resource(8 * MiB, 1));
    const std::int64_t a = addServed(link(2), resource(MiB, 2));
    const std::int64_t b = addServed(link(3), resource(MiB, 3));
    const std::int64_t c = addServed(link(4), resource(MiB, 4));
    EXPECT_EQ(state(a), Case::queued);
    config.simultaneous = 3;
    // Raising the limit from 1 to 3 frees two slots, which go to the next two in line within the
    // call; the last stays queued.
    manager->apply(config);
    check();
    EXPECT_EQ(state(running), Case::starting);
    EXPECT_EQ(state(a), Case::starting);
    EXPECT_EQ(state(b), Case::starting);
    EXPECT_EQ(state(c), Case::queued);
}

TEST_F(Slots, APrioritizedQueuedDownloadStartsEvenWhenEverySlotIsTaken) {
    startManager();
    for (int n = 1; n <= 5; ++n) {
        addServed(link(n), resource(8 * MiB, n));
    }
    // Ids count up from 1 in a new manager, so 4 and 5 are the two left over once the default
    // slots are taken.
    EXPECT_EQ(state(4), Case::queued);
    // The prioritized download goes past the limit by itself. It doesn't widen the limit, so the
    // next in line gains nothing from it.
    manager->prioritize(4, true);
    check();
    EXPECT_EQ(state(4), Case::starting) << "four run now";
    EXPECT_EQ(state(5), Case::queued) << "the one behind it waits";
}

TEST_F(Slots, ADownloadWaitingToRetryHoldsItsSlot) {
    Config config;
    config.simultaneous = 1;
    startManager(config);
    // The failing answer is scripted before the download is added, so that its very first request
    // meets it.
    transport->script(Answer{.failBeforeResponse = "The network connection was lost."});
    const std::int64_t first = addServed(link(1), resource(MiB, 1));
    run(0.05);
    ASSERT_EQ(record(first).state, DownloadState::waiting(Wait::retrying));
    // If a waiting retry gave its slot away, this one would start, and the retry would then find
    // the only slot taken.
    const std::int64_t second = addServed(link(2), resource(MiB, 2));
    EXPECT_EQ(state(second), Case::queued);
    ASSERT_TRUE(runUntil(first, Case::finished));
    ASSERT_TRUE(runUntil(second, Case::finished));
}

TEST_F(Slots, ADownloadThatFailsWhileBeingBegunDoesNotUpsetTheWalk) {
    Config config;
    config.simultaneous = 1;
    // Complete on disk but without a name: beginning it fails at once, inside the pump's walk.
    const Resource served = resource(MiB);
    DownloadRecord broken = interrupted(1, served, {Piece{0, MiB, MiB}});
    broken.name.reset();
    store->stored = {broken, saved(2), saved(3)};
    transport->server().serve(link(2), resource(MiB, 2));
    // Loading the list begins download 1, which fails on the spot. The same walk over the queue
    // has to go on from there and give the slot to download 2.
    startManager(config);
    EXPECT_EQ(record(1).state, DownloadState::failed("The unfinished file went missing."));
    EXPECT_EQ(state(2), Case::starting) << "the freed slot goes to the next in line";
    EXPECT_EQ(state(3), Case::queued);
    // The single transfer is the probe of download 2; the failed one asked the server for nothing.
    EXPECT_EQ(transport->transfers().size(), 1u);
}

TEST_F(Slots, GoingOfflineStopsNetworkWorkAndComingBackQueuesIt) {
    startManager();
    const std::int64_t running = addServed(link(1), resource(8 * MiB, 1));
    run(1);
    // Emptying the store first makes the later check mean something: whatever it holds then must
    // have been saved by going offline.
    store->stored = {};
    const int before = changes;
    manager->setOnline(false);
    check();
    EXPECT_FALSE(manager->online());
    EXPECT_EQ(record(running).state, DownloadState::waiting(Wait::offline));
    // The piece file is let go along with the connections, so coming back has to open it again.
    EXPECT_EQ(live(running).file, nullptr);
    EXPECT_FALSE(store->stored.empty()) << "going offline saves";
    EXPECT_GT(changes, before);
    manager->setOnline(true);
    check();
    EXPECT_EQ(state(running), Case::downloading);
}

// However many downloads going offline stops, or coming back queues again and starts, each is one notice and one save.
TEST_F(Slots, GoingOfflineOrBackIsOneNoticeAndOneSave) {
    Config config;
    config.simultaneous = 2;
    startManager(config);
    for (int n = 1; n <= 5; ++n) {
        addServed(link(n), resource(8 * MiB, n));
    }
    run(1);
    // Two slots for five downloads leave two moving and three queued, and the last checks expect
    // the same split after the round trip.
    ASSERT_EQ(manager->moving().size(), 2U);
    // The order matters: the manager is online at first, so going offline has to come before there
    // is anything to come back from.
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "back online" : "offline");
        const int before = changes;
        const std::size_t saves = store->saves().size();
        manager->setOnline(online);
        // The counts are read once the turn has ended, so they cover everything that setOnline set
        // off. The invariant check waits until they are read.
        endTurn();
        EXPECT_EQ(changes, before + 1);
        EXPECT_EQ(store->saves().size(), saves + 1);
        check();
    }
    EXPECT_EQ(manager->moving().size(), 2U);
    EXPECT_EQ(manager->queue().size(), 3U);
}

TEST_F(Slots, GoingOfflineLetsVerificationCarryOn) {
    startManager();
    // Held digests keep the download in the verifying state until the test releases one, which
    // leaves time to go offline in between.
    files->deferChecksums = true;
    const Resource served = resource(MiB);
    transport->server().serve(link(1), served);
    // The checksum has the right length for SHA-256, 64 hex digits, but isn't that of the body, so
    // verification ends in a failure.
    const std::int64_t id =
        manager->add(link(1), folder, std::nullopt, Checksum(Checksum::Algorithm::sha256, std::string(64, 'c'))).id();
    ASSERT_TRUE(runUntil(id, Case::verifying, 60));
    manager->setOnline(false);
    EXPECT_EQ(state(id), Case::verifying);
    files->releaseChecksum();
    run(0.1);
    EXPECT_EQ(record(id).state.which(), Case::failed) << "it went on to the move and the verdict";
    // The finished file is in place even though its checksum didn't match.
    EXPECT_TRUE(record(id).file.has_value());
}

TEST_F(Slots, RepeatedNetworkReportsChangeNothing) {
    startManager();
    const int before = changes;
    // Log lines are counted as well as notices, since a repeated report must not even be logged.
    const std::size_t lines = log.lines().size();
    // Both reports repeat what a new manager already assumes: online, and on no limited network.
    manager->setOnline(true);
    manager->setLimitedNetwork(std::nullopt);
    EXPECT_EQ(changes, before);
    manager->setLimitedNetwork(LimitedNetwork::hotspot);
    const int onHotspot = changes;
    const std::size_t hotspotLines = log.lines().size();
    EXPECT_GT(hotspotLines, lines);
    manager->setLimitedNetwork(LimitedNetwork::hotspot);
    EXPECT_EQ(changes, onHotspot);
    EXPECT_EQ(log.lines().size(), hotspotLines);
}

TEST_F(Slots, SwitchingBetweenKindsOfLimitedNetworkOnlyLogsAndReports) {
    startManager();
    const std::int64_t id = addServed(link(1), resource(8 * MiB));
    manager->setLimitedNetwork(LimitedNetwork::hotspot);
    ASSERT_EQ(record(id).state, DownloadState::waiting(Wait::limitedNetwork));
    // Resuming by hand gives the download leave to run on a limited network, and that leave must
    // survive the change from one kind to another.
    manager->resume(id);
    ASSERT_EQ(state(id), Case::starting);
    const int before = changes;
    manager->setLimitedNetwork(LimitedNetwork::lowDataMode);
    check();
    EXPECT_EQ(manager->limitedNetwork(), LimitedNetwork::lowDataMode);
    EXPECT_TRUE(logged("network", "on a limited network: lowDataMode"));
    EXPECT_EQ(state(id), Case::starting);
    EXPECT_EQ(changes, before + 1);
}

TEST_F(Slots, LeavingTheLimitedNetworkClearsWhatWasAllowed) {
    startManager();
    manager->setLimitedNetwork(LimitedNetwork::hotspot);
    // Added while on the hotspot, the download is allowed there from the outset, without a resume.
    const std::int64_t id = addServed(link(1), resource(8 * MiB));
    EXPECT_TRUE(live(id).allowedOnLimitedNetwork);
    EXPECT_EQ(state(id), Case::starting);
    // Leaving takes the permission back but doesn't disturb the download; the loss shows at the
    // next hotspot, where it is held like any other.
    manager->setLimitedNetwork(std::nullopt);
    EXPECT_FALSE(live(id).allowedOnLimitedNetwork);
    manager->setLimitedNetwork(LimitedNetwork::hotspot);
    check();
    EXPECT_EQ(record(id).state, DownloadState::waiting(Wait::limitedNetwork)) << "held again";
}

TEST_F(Slots, TheSavedListOnALimitedNetworkIsParkedAgainAfterARestart) {
    store->stored = {saved(1), saved(2, DownloadState::waiting(Wait::limitedNetwork))};
    // The manager is made and started in two steps so that the hotspot is reported in between.
    // Otherwise the loaded list could begin its transfers first.
    makeManager();
    manager->setLimitedNetwork(LimitedNetwork::hotspot);
    manager->start();
    check();
    EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::limitedNetwork)) << "parked even with free slots";
    EXPECT_EQ(record(2).state, DownloadState::waiting(Wait::limitedNetwork));
    EXPECT_TRUE(transport->transfers().empty());
    // Being parked is never written to the store: both records are saved as queued, and the next
    // start decides afresh.
    for (const auto& kept : store->stored) {
        EXPECT_EQ(kept.state, DownloadState::queued());
    }
}

TEST_F(Slots, TheWaitOnHotspotsSettingActsAtOnceOnlyOnALimitedNetwork) {
    Config off;
    off.waitOnHotspots = false;
    startManager(off);
    // The download is added before the hotspot comes, so it has no permission of its own and
    // depends on the setting alone.
    const std::int64_t id = addServed(link(1), resource(8 * MiB));
    manager->setLimitedNetwork(LimitedNetwork::hotspot);
    EXPECT_EQ(state(id), Case::starting) << "not held with the setting off";
    manager->apply(Config{});
    check();
    EXPECT_EQ(record(id).state, DownloadState::waiting(Wait::limitedNetwork));
    // No answer ever arrived, so there is no partial file, and the release takes it back to
    // starting and not to downloading.
    manager->apply(off);
    check();
    EXPECT_EQ(state(id), Case::starting) << "released and begun again";

    manager->setLimitedNetwork(std::nullopt);
    manager->apply(Config{});
    EXPECT_EQ(state(id), Case::starting) << "nothing changes until the next report";
}

} // namespace
} // namespace EngineTesting
