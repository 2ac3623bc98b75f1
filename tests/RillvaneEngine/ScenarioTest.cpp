// The engine's main road end to end, over the virtual server and the manual clock, with the invariants checked
// after every step.

#include "EngineFixture.h"

namespace EngineTesting {
namespace {

class Scenario : public EngineTest {};

TEST_F(Scenario, ProbeAnsweredWithPartsPlansPiecesGrowsSplitsAndAssemblesTheFile) {
    Config config;
    config.connections = 4;
    // Piece planning is kept clear of its lower bound: four equal shares of 8 MiB would be 2 MiB
    // each, far above 128 KiB.
    tunables.minimumPiece = 128 * 1024;
    startManager(config);
    const Resource served = resource(8 * MiB);
    const std::int64_t id = addServed(link(1), served);

    EXPECT_EQ(state(id), Case::starting);
    // The state changes once the probe's answer arrives, so a short run of the clock has to come
    // between the two state checks.
    run(0.05);
    ASSERT_EQ(state(id), Case::downloading);
    EXPECT_EQ(record(id).pieces.size(), 4u);
    EXPECT_TRUE(record(id).resumable);
    EXPECT_EQ(record(id).size, 8 * MiB);
    EXPECT_EQ(get(id).connections(), 2) << "the probe as piece 1 and one more at the starting target";
    EXPECT_TRUE(logged("downloads", "download 1: 206, 8388608 bytes, in 4 pieces"));

    ASSERT_TRUE(runUntil(id, Case::finished, 120));
    EXPECT_TRUE(finishedWithBody(id, served));
    EXPECT_EQ(probes(), 1u);
    // No fault is scripted here, so a transfer beyond the fourth can't be a retry after a failure.
    EXPECT_GT(transport->transfers().size(), 4u) << "more connections than the plan's pieces: splits";
    const auto lines = log.messages("transfers");
    // Just the opening of the line is matched, because the piece number and what follows it depend
    // on when the split comes.
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.starts_with("download 1: a connection takes over the second half of piece ");
    }));
    EXPECT_TRUE(std::ranges::any_of(
        lines, [](const std::string& line) { return line.starts_with("download 1: 2 connections at "); }));
    EXPECT_EQ(record(id).name, "file1.bin");
    EXPECT_EQ(record(id).partial, std::nullopt);
    EXPECT_EQ(notifier->count(TestSupport::RecordingNotifier::Kind::finished), 1u);
    // Finishing may leave events to be delivered, so the clock runs until idle before the tick and
    // the hold on sleep must be gone.
    runUntilIdle();
    EXPECT_FALSE(manager->bookkeeping().ticking);
    EXPECT_FALSE(power->awake());
}

TEST_F(Scenario, PauseAndResumeKeepEveryByteAndSendNoNewProbe) {
    startManager();
    const Resource served = resource(6 * MiB);
    const std::int64_t id = addServed(link(1), served);
    // Two seconds bring in some of the 6 MiB but not all of it, which the state check below makes
    // sure of; a finished download would leave nothing to pause.
    run(2);
    ASSERT_EQ(state(id), Case::downloading);

    manager->pause(id);
    check();
    EXPECT_EQ(state(id), Case::paused);
    EXPECT_EQ(get(id).connections(), 0);
    // The byte count right after the pause is the baseline: the saved list must hold the same
    // number, and the log line of the resume must name it as the starting point.
    const std::int64_t kept = record(id).doneBytes();
    EXPECT_GT(kept, 0);
    EXPECT_EQ(store->lastSaved()->front().doneBytes(), kept);
    // This count is also the index of the first transfer made after the pause: with 2 transfers
    // before it, the loop further down checks from index 2 on.
    const std::size_t before = transport->transfers().size();
    run(5);
    EXPECT_EQ(transport->transfers().size(), before) << "nothing runs while paused";

    manager->resume(id);
    check();
    // No time runs between the resume and this check, so the state must change inside the call. A
    // download that had to probe again would be starting here.
    EXPECT_EQ(state(id), Case::downloading) << "picked up from the partial file at once";
    EXPECT_TRUE(logged("downloads", "download 1 picks up at " + std::to_string(kept) + " of 6291456 bytes"));
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
    EXPECT_EQ(probes(), 1u);
    // Each transfer made after the pause must carry a start offset above 0, since byte 0 was
    // already on disk.
    for (std::size_t i = before; i < transport->transfers().size(); ++i) {
        EXPECT_GT(*transport->transfers()[i]->request().from, 0) << "request " << i << " asks from the start again";
    }
    // One create belongs to the first run and one open to the resume; a second create would mean
    // that the partial file was given up.
    EXPECT_EQ(files->opens().size(), 1u);
    EXPECT_EQ(files->creates().size(), 1u);
}

TEST_F(Scenario, AStopAndANewManagerOverTheSavedListResume) {
    startManager();
    const Resource served = resource(6 * MiB);
    const std::int64_t id = addServed(link(1), served);
    run(2);
    ASSERT_EQ(state(id), Case::downloading);
    manager->stop();
    // Stopping has to flush the store, because the saved list is all that the next manager gets to
    // know of this download.
    EXPECT_EQ(store->flushes(), 1);
    EXPECT_TRUE(files->openFiles().empty()) << "the piece file is closed";
    const std::int64_t kept = store->stored.front().doneBytes();
    EXPECT_GT(kept, 0);
    // The record stays downloading in the store, and that is how the next manager comes to carry
    // on with it unasked. A stop that saved it as paused would leave it standing.
    EXPECT_EQ(store->stored.front().state, DownloadState::downloading()) << "stop changes no state";
    scheduler->advance(1); // late events of the old manager's transfers change nothing
    EXPECT_EQ(store->stored.front().doneBytes(), kept);

    // The old manager is destroyed before the next is made, so there is one at a time over the
    // same store and files.
    manager.reset();
    startManager();
    // The loaded list holds id 1, so counting goes on at 2 and a new download can't take an id
    // already in use.
    EXPECT_EQ(manager->bookkeeping().nextID, 2);
    EXPECT_TRUE(logged("lifecycle", "loaded 1 downloads"));
    EXPECT_EQ(state(id), Case::downloading);
    EXPECT_TRUE(logged("downloads", "download 1 picks up at " + std::to_string(kept) + " of 6291456 bytes"));
    ASSERT_TRUE(runUntil(id, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
    // The transport outlives both managers, so this count covers the two runs together: the probe
    // of the first is still the only one.
    EXPECT_EQ(probes(), 1u);
}

TEST_F(Scenario, AWholeFileAnswerToTheProbeGivesOneConnectionAndNoResume) {
    startManager();
    Resource served = resource(3 * MiB);
    // Without ranges the server answers the probe with the whole body and status 200. A connection
    // can't begin in the middle then, so there is one piece and nothing to split.
    served.ranges = false;
    const std::int64_t id = addServed(link(1), served);
    run(1);
    ASSERT_EQ(state(id), Case::downloading);
    EXPECT_FALSE(record(id).resumable);
    EXPECT_EQ(record(id).pieces.size(), 1u);
    EXPECT_EQ(get(id).connections(), 1);
    EXPECT_TRUE(logged("downloads", "download 1: 200, 3145728 bytes, one connection, the server doesn't send parts"));

    // The bytes received so far are of no use for a resume here. The old partial file is removed,
    // which is the one removal counted below, and the download begins again.
    manager->pause(id);
    manager->resume(id);
    check();
    EXPECT_EQ(state(id), Case::starting) << "no partial file to resume: a new probe";
    EXPECT_EQ(probes(), 2u);
    EXPECT_EQ(files->removes().size(), 1u);
    // The connection count is checked every 0.05 s, up to 1200 times, and not just at the end,
    // because a split at any moment would break the rule.
    for (double passed = 0; passed < 60 && state(id) != Case::finished; passed += 0.05) {
        EXPECT_LE(get(id).connections(), 1);
        run(0.05);
    }
    EXPECT_TRUE(finishedWithBody(id, served));
    // Each of the two probes carried the body itself, so no other transfer was needed.
    EXPECT_EQ(transport->transfers().size(), 2u);
}

TEST_F(Scenario, SlotLimitsKeepDownloadsQueuedUntilOneEnds) {
    Config config;
    config.simultaneous = 2;
    startManager(config);
    std::vector<Resource> served;
    std::vector<std::int64_t> ids;
    for (int n = 1; n <= 4; ++n) {
        // Size and seed differ for each file, the first having 2,098,152 bytes, so bytes written
        // to the wrong download would show in the final comparison.
        served.push_back(resource(2 * MiB + n * 1000, n));
        ids.push_back(addServed(link(n), served.back()));
    }
    EXPECT_EQ(state(ids[0]), Case::starting);
    EXPECT_EQ(state(ids[1]), Case::starting);
    EXPECT_EQ(state(ids[2]), Case::queued);
    EXPECT_EQ(state(ids[3]), Case::queued);
    EXPECT_EQ(manager->queue().size(), 2u);

    bool allDone = false;
    // The loop gives up after 120 virtual seconds. If a download is still unfinished by then, the
    // body checks below report it.
    for (double passed = 0; passed < 120 && !allDone; passed += 0.05) {
        const auto active =
            std::ranges::count_if(manager->downloads(), [](const Download& d) { return d.record().state.isActive(); });
        // The assertion ends the test at the first breach, with the time at which it came.
        ASSERT_LE(active, 2) << "at " << passed << " s";
        run(0.05);
        allDone = std::ranges::all_of(manager->downloads(),
                                      [](const Download& d) { return d.record().state.which() == Case::finished; });
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(finishedWithBody(ids[i], served[i]));
    }
}

TEST_F(Scenario, OfflineAndBack) {
    startManager();
    const Resource served = resource(6 * MiB);
    const std::int64_t id = addServed(link(1), served);
    run(2);
    ASSERT_EQ(state(id), Case::downloading);
    // The list is taken before the network goes, so that exactly these transfers can be asked
    // whether they were cancelled.
    const auto running = transport->running();

    manager->setOnline(false);
    check();
    EXPECT_EQ(record(id).state, DownloadState::waiting(Wait::offline));
    EXPECT_EQ(get(id).connections(), 0);
    EXPECT_TRUE(std::ranges::all_of(running, [](const auto& transfer) { return transfer->cancelled(); }));
    const std::int64_t kept = record(id).doneBytes();
    EXPECT_GT(kept, 0);
    EXPECT_EQ(store->lastSaved()->front().doneBytes(), kept);
    EXPECT_TRUE(logged("network", "offline"));

    const std::int64_t later = addServed(link(2), resource(MiB, 2));
    EXPECT_EQ(state(later), Case::queued) << "nothing starts while offline";
    run(3);
    EXPECT_EQ(state(later), Case::queued);
    // With one download waiting and the other queued nothing moves, so the tick must have stopped
    // by itself.
    EXPECT_FALSE(manager->bookkeeping().ticking);

    manager->setOnline(true);
    check();
    EXPECT_TRUE(logged("network", "online"));
    // The two come back by different roads: the first has a partial file and goes straight to
    // downloading, the second never sent a probe and has to start with one.
    EXPECT_EQ(state(id), Case::downloading) << "resumed from its partial file";
    EXPECT_EQ(state(later), Case::starting);
    ASSERT_TRUE(runUntil(id, Case::finished));
    ASSERT_TRUE(runUntil(later, Case::finished));
    EXPECT_TRUE(finishedWithBody(id, served));
    EXPECT_TRUE(finishedWithBody(later, resource(MiB, 2)));
    // One probe for each download: losing the network didn't cost the first a second one.
    EXPECT_EQ(probes(), 2u);
}

TEST_F(Scenario, AHotspotHoldsDownloadsAndReleasesThem) {
    startManager();
    const Resource first = resource(4 * MiB, 1);
    const Resource second = resource(4 * MiB, 2);
    const std::int64_t one = addServed(link(1), first);
    const std::int64_t two = addServed(link(2), second);
    run(1);
    ASSERT_EQ(state(one), Case::downloading);
    ASSERT_EQ(state(two), Case::downloading);

    manager->setLimitedNetwork(RillvaneEngine::LimitedNetwork::hotspot);
    check();
    EXPECT_EQ(record(one).state, DownloadState::waiting(Wait::limitedNetwork));
    EXPECT_EQ(record(two).state, DownloadState::waiting(Wait::limitedNetwork));
    EXPECT_TRUE(logged("network", "on a limited network: hotspot"));
    EXPECT_TRUE(logged("downloads", "2 waiting on the limited network"));
    EXPECT_EQ(store->lastSaved()->front().state, DownloadState::queued()) << "saved as queued";

    // Leave to use the limited network belongs to a single download. Adding or resuming one by
    // hand gives it, and the others stay held.
    const Resource third = resource(MiB, 3);
    const std::int64_t added = addServed(link(3), third);
    EXPECT_EQ(state(added), Case::starting) << "a download added on the hotspot is allowed there";
    manager->resume(one);
    check();
    EXPECT_EQ(state(one), Case::downloading) << "resumed by the user: allowed on the hotspot";
    ASSERT_TRUE(runUntil(added, Case::finished));
    ASSERT_TRUE(runUntil(one, Case::finished));
    // Two whole downloads have run by now, so slots were freed several times over, and the held
    // one must not have taken any of them.
    EXPECT_EQ(record(two).state, DownloadState::waiting(Wait::limitedNetwork));

    manager->setLimitedNetwork(std::nullopt);
    check();
    EXPECT_TRUE(logged("network", "no longer on a limited network"));
    EXPECT_EQ(state(two), Case::downloading);
    ASSERT_TRUE(runUntil(two, Case::finished));
    EXPECT_TRUE(finishedWithBody(one, first));
    EXPECT_TRUE(finishedWithBody(two, second));
    EXPECT_TRUE(finishedWithBody(added, third));
}

} // namespace
} // namespace EngineTesting
