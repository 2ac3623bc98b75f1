// The manager itself: starting from the saved list, stopping, taking new settings, the ticker and keep-awake.

#include "EngineFixture.h"

#include <functional>
#include <thread>

namespace EngineTesting {
namespace {

using RillvaneCore::Piece;

class ManagerCore : public EngineTest {};

TEST_F(ManagerCore, ConstructionPassesTheSpeedLimitAndLoadsNothing) {
    Config config;
    config.speedLimit = 50000;
    makeManager(config);
    // The limit reaches the transport from the constructor, once, before anything is started.
    EXPECT_EQ(transport->speedLimits(), (std::vector<std::optional<std::int64_t>>{50000}));
    EXPECT_EQ(store->loads(), 0);
    EXPECT_TRUE(manager->downloads().empty());
    EXPECT_TRUE(manager->online());
    EXPECT_EQ(manager->limitedNetwork(), std::nullopt);
    // This is 1 MiB, 1024 times 1024. Tests further down lean on these values: the target of 2
    // connections they expect is startingConnections, and the wait for a retry is bounded by the
    // backoff limit of 60.
    EXPECT_EQ(manager->tunables().minimumPiece, 1'048'576);
    EXPECT_EQ(manager->tunables().maxAttempts, 8);
    EXPECT_EQ(manager->tunables().startingConnections, 2);
    EXPECT_EQ(manager->tunables().backoff.base, 1.0);
    EXPECT_EQ(manager->tunables().backoff.limit, 60.0);
}

TEST_F(ManagerCore, StartingOverAnEmptyListLogsPumpsAndReportsOnce) {
    startManager();
    EXPECT_EQ(store->loads(), 1);
    EXPECT_EQ(manager->bookkeeping().nextID, 1);
    EXPECT_TRUE(logged("lifecycle", "loaded 0 downloads"));
    // The count covers making the manager as well as starting it, so the two together give a
    // single notice.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(store->saves().empty()) << "start does not save";
    EXPECT_FALSE(manager->bookkeeping().ticking);
}

TEST_F(ManagerCore, TheNextIdFollowsTheLargestLoadedOne) {
    store->stored = {saved(3, DownloadState::paused()), saved(9, DownloadState::paused()),
                     saved(4, DownloadState::paused())};
    startManager();
    // The largest id is 9, at neither end of the list, so the next is 10. Taking the last one
    // loaded instead would give 5, and ids would later collide with 9.
    EXPECT_EQ(manager->add(link(1), folder).id(), 10);
    EXPECT_EQ(manager->downloads()[0].id(), 3) << "loaded order kept";
    EXPECT_EQ(manager->downloads()[2].id(), 4);
}

TEST_F(ManagerCore, TheLargestPossibleIdDoesNotOverflow) {
    store->stored = {saved(std::numeric_limits<std::int64_t>::max(), DownloadState::paused())};
    startManager();
    // One more than the largest 64-bit number would be a signed overflow, which is undefined in
    // C++, so the next id stays at the maximum.
    EXPECT_EQ(manager->bookkeeping().nextID, std::numeric_limits<std::int64_t>::max());
}

// One saved state and what start makes of it with and without a network.
struct Restored {
    std::string name;
    DownloadState saved;
    DownloadState online;  // after start() while online (what becomes queued is begun: starting)
    DownloadState offline; // after start() while offline
};

// GoogleTest finds this by its name and argument type and prints the case by its name instead of
// its raw bytes.
void PrintTo(const Restored& c, std::ostream* out) {
    *out << c.name;
}

class StatesAtStart : public EngineTest, public testing::WithParamInterface<Restored> {};

TEST_P(StatesAtStart, AreNormalised) {
    const Restored& c = GetParam();
    for (bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        // Set anew in both passes, since the manager of the first may have saved its own states
        // over it.
        store->stored = {saved(1, c.saved)};
        makeManager();
        // Comes before start, because start decides by the network whether a download is begun or
        // waits.
        manager->setOnline(online);
        manager->start();
        check();
        EXPECT_EQ(record(1).state, online ? c.online : c.offline);
        // The manager goes before the next pass makes its own over the same store.
        manager.reset();
    }
}

// A download cut short in its work, even while verifying or finishing, is queued again. Being the
// only one, it is begun within the same start and reads starting. A record whose pieces are all
// done takes another way, tested below under ResumedFromAFinishedPieceListGoesStraightToFinishing.
const DownloadState queuedAndBegun = DownloadState::starting();
const DownloadState offline = DownloadState::waiting(Wait::offline);

// Paused, failed, finished and the wait for a new link stay as saved in both passes, since none of
// them goes on by itself. The names become parts of test names, where GoogleTest takes no spaces,
// so their words are run together.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatesAtStart,
    testing::ValuesIn(std::vector<Restored>{
        {"Queued", DownloadState::queued(), queuedAndBegun, offline},
        {"Starting", DownloadState::starting(), queuedAndBegun, offline},
        {"Downloading", DownloadState::downloading(), queuedAndBegun, offline},
        {"Verifying", DownloadState::verifying(), queuedAndBegun, offline},
        {"Finishing", DownloadState::finishing(), queuedAndBegun, offline},
        {"WaitingOffline", offline, queuedAndBegun, offline},
        {"WaitingToRetry", DownloadState::waiting(Wait::retrying), queuedAndBegun, offline},
        {"WaitingOnALimitedNetwork", DownloadState::waiting(Wait::limitedNetwork), queuedAndBegun, offline},
        {"WaitingForALink", DownloadState::waiting(Wait::linkExpired), DownloadState::waiting(Wait::linkExpired),
         DownloadState::waiting(Wait::linkExpired)},
        {"Paused", DownloadState::paused(), DownloadState::paused(), DownloadState::paused()},
        {"Failed", DownloadState::failed("x"), DownloadState::failed("x"), DownloadState::failed("x")},
        {"Finished", DownloadState::finished(), DownloadState::finished(), DownloadState::finished()},
    }),
    [](const auto& info) { return info.param.name; });

// Setting the loaded states right is part of reading the list: the list on disk stays as it is until something
// changes, and the start is one notice.
TEST_F(ManagerCore, StartingOverStatesToSetRightSavesNothingAndReportsOnce) {
    store->stored = {saved(1, DownloadState::downloading()), saved(2), saved(3, DownloadState::waiting(Wait::retrying)),
                     saved(4, DownloadState::finished())};
    makeManager();
    manager->setOnline(false);
    // Read after the network is set, so that a notice from that call is not counted with the one
    // from start.
    const int before = changes;
    manager->start();
    check();
    EXPECT_EQ(record(1).state, offline);
    EXPECT_EQ(record(3).state, offline);
    EXPECT_TRUE(store->saves().empty());
    EXPECT_EQ(changes, before + 1);
}

TEST_F(ManagerCore, StartingOfflineStartsNothingAndArmsNoTicker) {
    store->stored = {saved(1), saved(2, DownloadState::downloading())};
    makeManager();
    manager->setOnline(false);
    manager->start();
    check();
    EXPECT_TRUE(transport->transfers().empty());
    EXPECT_FALSE(manager->bookkeeping().ticking);
}

TEST_F(ManagerCore, StopHaltsEverythingSavesFlushesAndChangesNoState) {
    startManager();
    const std::int64_t id = addServed(link(1), resource(8 * MiB));
    // Long enough for some bytes to arrive and too short for all 8 MiB, so stop meets a download
    // in the middle of its transfers.
    run(1.5);
    ASSERT_EQ(state(id), Case::downloading);
    const int before = changes;
    const std::size_t lines = log.lines().size();

    manager->stop();
    EXPECT_EQ(changes, before) << "no change callback";
    EXPECT_EQ(log.lines().size(), lines) << "no log line";
    EXPECT_EQ(store->flushes(), 1);
    EXPECT_TRUE(transport->running().empty());
    EXPECT_FALSE(manager->bookkeeping().ticking);
    EXPECT_EQ(get(id).connections(), 0);
    EXPECT_EQ(live(id).file, nullptr);
    // The state is left at downloading, which the next start turns into a queued download and
    // begins again. Pausing it here would leave it lying until the user resumed it.
    EXPECT_EQ(state(id), Case::downloading);
    EXPECT_EQ(store->stored.front().doneBytes(), record(id).doneBytes());
    // Without this the line above could hold by comparing zero with zero.
    EXPECT_GT(record(id).doneBytes(), 0);
    EXPECT_TRUE(power->awake()) << "states did not change, so the assertion stays";
}

TEST_F(ManagerCore, StopCancelsAPendingRetrySoNothingStartsAfterTheLastSave) {
    startManager();
    // Scripted before the download is added, because adding it begins the first transfer at once.
    transport->script(Answer{.failBeforeResponse = "The network connection was lost."});
    const std::int64_t id = addServed(link(1), resource(MiB));
    // The failure has come in by now, but the retry it armed has not run yet.
    run(0.05);
    ASSERT_EQ(record(id).state, DownloadState::waiting(Wait::retrying));
    ASSERT_TRUE(live(id).retryPending);
    manager->stop();
    EXPECT_FALSE(live(id).retryPending);
    const std::size_t started = transport->transfers().size();
    const std::size_t saves = store->saves().size();
    // Twice the backoff limit of 60, so a retry still armed would have run by then and shown up as
    // a transfer or a save.
    scheduler->advance(120);
    EXPECT_EQ(transport->transfers().size(), started);
    EXPECT_EQ(store->saves().size(), saves);
}

TEST_F(ManagerCore, CallbacksAfterTheManagerIsGoneDoNothing) {
    startManager();
    addServed(link(1), resource(4 * MiB));
    run(0.5);
    files->deferChecksums = true;
    manager.reset();
    scheduler->advance(30); // transfer events, ticks and retries find no manager
    // There is no manager left to ask, so the test passes by getting here without a crash.
    SUCCEED();
}

TEST_F(ManagerCore, SettingAStateResetsPriorityOnPauseAndSaves) {
    startManager();
    const std::int64_t id = addServed(link(1), resource(4 * MiB));
    manager->prioritize(id, true);
    ASSERT_EQ(record(id).prioritized, true);
    // Taking the count also sets it back, so the count at the end covers the pause alone.
    store->takeSaveCount();
    manager->pause(id);
    // The priority goes back to unset, which is not the same as false.
    EXPECT_EQ(record(id).prioritized, std::nullopt);
    // The pause only makes a save due. It is made at the end of the turn, so the store has nothing
    // new to look at before this.
    endTurn();
    EXPECT_EQ(store->lastSaved()->front().prioritized, std::nullopt);
    EXPECT_GE(store->takeSaveCount(), 1u);
}

TEST_F(ManagerCore, ApplyPassesANewSpeedLimitAndLogsIt) {
    startManager();
    Config config;
    config.speedLimit = 20000;
    manager->apply(config);
    EXPECT_TRUE(logged("transfers", "speed limit 20000 bytes/s"));
    manager->apply(config); // unchanged: not passed again
    manager->apply(Config{});
    EXPECT_TRUE(logged("transfers", "no speed limit"));
    // The first entry is the construction without a limit, then comes 20000, once although applied
    // twice, and the last is the default config taking the limit away.
    EXPECT_EQ(transport->speedLimits(), (std::vector<std::optional<std::int64_t>>{std::nullopt, 20000, std::nullopt}));
    EXPECT_EQ(manager->config(), Config{});
}

TEST_F(ManagerCore, ApplyWithMoreSlotsStartsQueuedDownloads) {
    Config config;
    // With a single slot the first download takes it and the second has to queue.
    config.simultaneous = 1;
    startManager(config);
    addServed(link(1), resource(4 * MiB, 1));
    const std::int64_t second = addServed(link(2), resource(4 * MiB, 2));
    EXPECT_EQ(state(second), Case::queued);
    config.simultaneous = 2;
    manager->apply(config);
    check();
    // No time is run after apply, so the second download is begun within the call itself.
    EXPECT_EQ(state(second), Case::starting);
}

TEST_F(ManagerCore, ApplyKeepAwakeHoldsAndReleasesOnce) {
    startManager();
    addServed(link(1), resource(8 * MiB));
    // Adding a download that starts is enough to take the hold, with no time run.
    EXPECT_EQ(power->calls, (std::vector<bool>{true}));
    Config config;
    config.keepAwake = false;
    manager->apply(config);
    manager->apply(config);
    EXPECT_EQ(power->calls, (std::vector<bool>{true, false}));
    manager->apply(Config{});
    // The default config keeps the machine awake, and the download still runs, so the hold is
    // taken again. The calls list holds changes only: the second apply of the same config added
    // nothing to it.
    EXPECT_EQ(power->calls, (std::vector<bool>{true, false, true}));
    check();
}

TEST_F(ManagerCore, ApplyThatChangesOnlyTheFolderLeavesRunningDownloadsAlone) {
    startManager();
    const std::int64_t id = addServed(link(1), resource(8 * MiB));
    run(0.5);
    const std::size_t started = transport->transfers().size();
    const std::size_t saves = store->saves().size();
    Config config;
    config.folder = "~/Elsewhere";
    manager->apply(config);
    EXPECT_EQ(transport->transfers().size(), started);
    EXPECT_EQ(store->saves().size(), saves);
    // Still the starting number, so the apply did not set the download's growth back or on.
    EXPECT_EQ(live(id).target, 2);
}

TEST_F(ManagerCore, ApplyWithFewerConnectionsTrimsTheYoungestAndMoreRestartsGrowth) {
    startManager();
    // Small steps keep the download going while its connections grow: 16 MiB is 1024 steps of
    // 16384 bytes.
    transport->flow().bytesPerStep = 16384;
    const std::int64_t id = addServed(link(1), resource(16 * MiB));
    // Runs up to 600 times 0.05, which is 30 seconds, and leaves as soon as the target is 8. The
    // assertion below tells a target reached from time run out.
    for (int i = 0; i < 600 && live(id).target < 8; ++i) {
        run(0.05);
    }
    ASSERT_EQ(live(id).target, 8);
    // The target is how many connections are wanted. This second lets the transfers catch up with
    // it.
    run(1);
    ASSERT_EQ(get(id).connections(), 8);
    std::vector<std::int64_t> tokens;
    for (const auto& [key, running] : live(id).transfers) {
        tokens.push_back(running.token);
    }
    // Tokens rise in the order the transfers were begun, so after sorting the first two are the
    // oldest. The map is ordered by its own key and can't tell their age.
    std::ranges::sort(tokens);

    Config fewer;
    fewer.connections = 2;
    manager->apply(fewer);
    check();
    EXPECT_EQ(live(id).target, 2);
    // The surplus transfers are gone when apply returns, with no time run.
    ASSERT_EQ(get(id).connections(), 2);
    std::vector<std::int64_t> kept;
    for (const auto& [key, running] : live(id).transfers) {
        kept.push_back(running.token);
    }
    std::ranges::sort(kept);
    EXPECT_EQ(kept, (std::vector<std::int64_t>{tokens[0], tokens[1]})) << "the two oldest stay";

    Config more;
    more.connections = 4;
    manager->apply(more);
    check();
    EXPECT_EQ(live(id).target, 2) << "the target stays";
    // More room does not open connections at once: the target stays at 2 with growth switched on
    // again. The window is cleared too, so nothing measured before the change is carried into the
    // next step up.
    EXPECT_TRUE(live(id).growing);
    EXPECT_EQ(live(id).window, std::nullopt);
}

TEST_F(ManagerCore, AnyChangeOfConnectionsRaisesATargetOfOneToTheStartingNumber) {
    Config config;
    // The rule holds this site to one connection, which is why the target starts at 1 and not at
    // the usual 2.
    config.rules.rules.push_back(
        RillvaneCore::Rule("slow", RillvaneCore::Rule::Match::site("files1.example.com"), std::nullopt, 1));
    startManager(config);
    const std::int64_t id = addServed(link(1), resource(8 * MiB));
    run(0.1);
    ASSERT_EQ(live(id).target, 1);
    config.connections = 6;
    manager->apply(config);
    // The config's new number, 6, is not taken over as the target. One becomes the starting
    // number, 2, and the rule's limit of 1 still decides how many connections are opened.
    EXPECT_EQ(live(id).target, 2);
    EXPECT_EQ(get(id).connections(), 1) << "the cap still holds";
    check();
}

TEST_F(ManagerCore, TheTickerRunsOnlyWhileSomethingStartsOrDownloads) {
    startManager();
    // Holds the checksum back until released, so that verifying lasts long enough to be looked at.
    files->deferChecksums = true;
    Resource served = resource(MiB);
    transport->server().serve(link(1), served);
    // Added directly, because the download needs a checksum. The 64 letters have the length of a
    // SHA-256 digest in hex, so it is well formed and fails only when compared.
    const std::int64_t id =
        manager
            ->add(link(1), folder, std::nullopt,
                  RillvaneCore::Checksum(RillvaneCore::Checksum::Algorithm::sha256, std::string(64, 'a')))
            .id();
    EXPECT_TRUE(manager->bookkeeping().ticking);
    ASSERT_TRUE(runUntil(id, Case::verifying, 60));
    // Lets the tick armed during the download come round, find nothing to do and not arm another.
    run(2);
    EXPECT_FALSE(manager->bookkeeping().ticking) << "verifying needs no tick";
    EXPECT_TRUE(power->awake()) << "but keeps the machine awake";
    // Neither a tick nor a save is left waiting, so the manager is idle until the checksum comes
    // in.
    EXPECT_EQ(scheduler->pendingCount(), 0u);
    files->releaseChecksum();
    run(0.1);
    EXPECT_EQ(state(id), Case::failed) << "the stand-in digest is not the one given";
    EXPECT_FALSE(power->awake());
}

TEST_F(ManagerCore, EveryFourthTickSaves) {
    startManager();
    addServed(link(1), resource(64 * MiB));
    // Lets the saves caused by adding and starting go out before the counting begins.
    run(0.1);
    store->takeSaveCount();
    const auto ticksBefore = manager->bookkeeping().ticks;
    run(4.0);
    const auto ticks = manager->bookkeeping().ticks - ticksBefore;
    // Eight ticks in 4 seconds make one each half second. With a save on every fourth, that is 8 /
    // 4 = 2 saves, one in 2 seconds.
    EXPECT_EQ(ticks, 8);
    EXPECT_EQ(store->takeSaveCount(), 2u) << "no save on progress, two periodic ones";
}

// A save hands the store only what changed since the last one, over a list longer than the blocks it is kept in:
// whatever changes, comes or goes, at the start, at a block's edge or at the end, every save is the whole list.
TEST_F(ManagerCore, EverySaveOfALongListHoldsEveryDownloadAsItStands) {
    for (std::int64_t id = 1; id <= 200; ++id) {
        store->stored.push_back(saved(id, DownloadState::paused()));
    }
    startManager();
    const RillvaneCore::Checksum checksum(RillvaneCore::Checksum::Algorithm::sha256, std::string(64, 'e'));
    // The steps run one after another on the same manager, so each starts from the list the ones
    // before it left. The removal, for one, shifts everything behind it, and the next step changes
    // a download in the shifted part.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"the first changed", [&] { manager->setChecksum(1, checksum); }},
        {"one at a block's edge and the last",
         [&] {
             manager->setChecksum(64, checksum);
             // Ids start at 1, so 64 and 65 are at positions 63 and 64, the two sides of an edge
             // between blocks of 64.
             manager->setChecksum(65, checksum);
             manager->setChecksum(200, checksum);
         }},
        {"nothing changed", [&] {}},
        {"one moved up the queue", [&] { manager->downloadNext(150); }},
        {"one removed from the middle", [&] { manager->remove(100); }},
        {"one changed after the removal", [&] { manager->setChecksum(199, std::nullopt); }},
        {"one added and started", [&] { manager->add(link(1), folder); }},
        {"one resumed", [&] { manager->resume(2); }},
        {"all paused", [&] { manager->pauseAll(); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        run(0.1);
        manager->setChecksum(3, std::nullopt); // a save due, whatever the step did
        endTurn();
        // Copied from the manager's own list after the save, order included. A record left out,
        // kept too long or put in the wrong place makes the comparison fail.
        std::vector<DownloadRecord> expected;
        for (const Download& download : manager->downloads()) {
            expected.push_back(download.record());
        }
        ASSERT_TRUE(store->lastSaved());
        EXPECT_EQ(*store->lastSaved(), expected);
    }
    // One was removed and one added, so 200 - 1 + 1 is 200 again.
    EXPECT_EQ(store->lastSaved()->size(), 200u);
}

// The records a save hands the store are read on the store's thread while the manager goes on: they never change after
// the save, whatever the downloads do next, and a download unchanged since a save holds its record once, shared with
// what was saved.
TEST_F(ManagerCore, ARecordHandedToTheStoreNeverChangesAndAnUnchangedOneIsHeldOnce) {
    // Neither of these two runs, so their records stay as they were loaded until the test changes
    // them.
    store->stored = {saved(1, DownloadState::paused()), saved(2, DownloadState::finished())};
    startManager();
    const std::int64_t running = addServed(link(3), resource(64 * MiB));
    run(0.6);
    endTurn();
    // Copies the pointers, which keeps the handed records alive and within reach after later saves
    // replace the store's list.
    const std::vector<RillvaneEngine::SavedRecord> handed = store->handed;
    ASSERT_EQ(handed.size(), 3u);
    // Copies of the contents, taken now, to tell later whether a handed record was written to.
    std::vector<DownloadRecord> asHanded;
    for (const auto& record : handed) {
        asHanded.push_back(*record);
    }
    for (std::size_t index = 0; index < 2; ++index) {
        // Compares addresses, not contents: the download and the store have to share one record.
        // The third is left out because it is downloading and may have moved on since the save.
        EXPECT_EQ(&manager->downloads()[index].record(), handed[index].get())
            << "download " << index + 1 << " is held twice";
    }
    run(1.0); // progress
    // Between them these calls touch all three downloads: one is paused after progress, one
    // resumed and one given a checksum.
    manager->pause(running);
    manager->resume(1);
    manager->setChecksum(2, RillvaneCore::Checksum(RillvaneCore::Checksum::Algorithm::sha256, std::string(64, 'e')));
    run(1.0);
    endTurn();
    for (std::size_t index = 0; index < handed.size(); ++index) {
        EXPECT_EQ(*handed[index], asHanded[index]) << "the record handed in position " << index << " changed";
    }
    // Shows that the running download did move on after the first save. Otherwise the unchanged
    // records above would prove nothing.
    EXPECT_NE(store->lastSaved()->at(2).doneBytes(), asHanded[2].doneBytes()) << "the progress was saved";
}

TEST_F(ManagerCore, ResumedFromAFinishedPieceListGoesStraightToFinishing) {
    const Resource served = resource(2 * MiB);
    // Two pieces of 1 MiB with their full MiB done make up the whole 2 MiB, so there is nothing to
    // fetch and the download goes on at its finish.
    store->stored = {interrupted(1, served, {Piece{0, MiB, MiB}, Piece{MiB, 2 * MiB, MiB}})};
    files->deferFinishes = true;
    makeManager();
    manager->start();
    EXPECT_EQ(state(1), Case::finishing);
    EXPECT_TRUE(transport->transfers().empty());
    EXPECT_TRUE(files->finishCalls().empty()) << "moved only once the list saying finishing is written";
    // From here the store takes a save but keeps back the work that waits for it, until
    // releaseSaved.
    store->holding = true;
    endTurn();
    EXPECT_EQ(store->lastSaved()->front().state, DownloadState::finishing());
    EXPECT_TRUE(files->finishCalls().empty()) << "the save is not written yet";
    store->holding = false;
    // Runs the waiting work, which asks for the finish. A move made earlier could leave a moved
    // file behind a list that doesn't yet say finishing.
    store->releaseSaved();
    EXPECT_EQ(files->finishCalls().size(), 1u);
    files->releaseFinish();
    run(0.1);
    EXPECT_TRUE(finishedWithBody(1, served));
}

// The notice that a download finished comes only once the list on disk says so, so that a kill after it never finds
// the download unfinished.
TEST_F(ManagerCore, AFinishedDownloadIsToldOfOnlyOnceTheListSayingSoIsWritten) {
    const Resource served = resource(2 * MiB);
    store->stored = {interrupted(1, served, {Piece{0, MiB, MiB}, Piece{MiB, 2 * MiB, MiB}})};
    files->deferFinishes = true;
    makeManager();
    manager->start();
    // The store is not holding yet, so the save that says finishing goes through and the finish is
    // asked for.
    endTurn();
    ASSERT_EQ(files->finishCalls().size(), 1u);
    // Set only now, so that the save held back is the one that says finished.
    store->holding = true;
    files->releaseFinish();
    run(0.1);
    ASSERT_EQ(state(1), Case::finished);
    // The state in memory is already finished, yet the notice waits for the list.
    EXPECT_EQ(notifier->count(TestSupport::RecordingNotifier::Kind::finished), 0u) << "the save is not written yet";
    store->holding = false;
    store->releaseSaved();
    EXPECT_EQ(store->stored.front().state, DownloadState::finished());
    EXPECT_EQ(notifier->count(TestSupport::RecordingNotifier::Kind::finished), 1u);
}

TEST_F(ManagerCore, DebugBuildsStopACallFromAnotherThread) {
    if constexpr (!System::checksThreads) {
        GTEST_SKIP() << "release builds check no threads";
    }
    // In this style GoogleTest runs the test program anew for each death test instead of only
    // forking, which suits code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    startManager();
    const auto fromAnotherThread = [&](const std::function<void()>& call) {
        // The thread is started and joined inside the statement expected to die. The child process
        // thus waits for the call and can't leave before the check stops it.
        std::thread other(call);
        other.join();
    };
    EXPECT_DEATH(fromAnotherThread([&] { manager->pauseAll(); }), "DownloadManager::pauseAll.*was called on thread");
    // A plain read is held to the manager's thread as well, not only calls that change something.
    EXPECT_DEATH(fromAnotherThread([&] { manager->online(); }), "DownloadManager::online.*was called on thread");
}

} // namespace
} // namespace EngineTesting
