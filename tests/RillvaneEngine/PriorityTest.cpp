// Prioritizing one download and moving one to the head of the queue.

#include "EngineFixture.h"

namespace EngineTesting {
namespace {

using RillvaneCore::Checksum;
using RillvaneEngine::LimitedNetwork;

class Priority : public EngineTest {
protected:
    // Whether the call changed nothing at all: no log line, no save, no change callback.
    testing::AssertionResult changesNothing(const std::function<void()>& call) {
        endTurn();
        const std::size_t lines = log.lines().size();
        const std::size_t saves = store->saves().size();
        const int before = changes;
        call();
        check();
        if (log.lines().size() != lines || store->saves().size() != saves || changes != before) {
            return testing::AssertionFailure() << "logged, saved or reported";
        }
        return testing::AssertionSuccess();
    }
};

TEST_F(Priority, APrioritizedDownloadTakesTheBandwidthAndTheOthersStopGrowing) {
    Config config;
    config.connections = 4;
    transport->flow().bytesPerStep = 4096; // slow bodies: nothing ends while the trials run
    startManager(config);
    std::vector<std::int64_t> running;
    for (int n = 1; n <= 3; ++n) {
        running.push_back(addServed(link(n), resource(16 * MiB, n)));
    }
    for (double passed = 0; passed < 60; passed += 1) {
        if (std::ranges::all_of(running, [&](std::int64_t id) { return live(id).target == 4; })) {
            break;
        }
        run(1);
    }
    for (std::int64_t id : running) {
        ASSERT_EQ(live(id).target, 4) << id;
        ASSERT_EQ(get(id).connections(), 4) << id;
    }
    std::vector<std::vector<std::int64_t>> oldest;
    for (std::int64_t id : running) {
        std::vector<std::int64_t> tokens;
        for (const auto& [key, transfer] : live(id).transfers) {
            tokens.push_back(transfer.token);
        }
        std::ranges::sort(tokens);
        oldest.push_back({tokens[0], tokens[1]});
    }

    const std::int64_t first = addServed(link(4), resource(16 * MiB, 4));
    ASSERT_EQ(state(first), Case::queued) << "every slot is taken";
    manager->prioritize(first, true);
    check();
    EXPECT_EQ(record(first).prioritized, true);
    EXPECT_TRUE(logged("downloads", "download 4 prioritized"));
    EXPECT_EQ(state(first), Case::starting) << "begun although every slot is taken";
    for (std::size_t i = 0; i < running.size(); ++i) {
        const auto other = live(running[i]);
        EXPECT_EQ(other.target, 2);
        EXPECT_FALSE(other.growing);
        EXPECT_EQ(other.window, std::nullopt);
        std::vector<std::int64_t> kept;
        for (const auto& [key, transfer] : other.transfers) {
            kept.push_back(transfer.token);
        }
        std::ranges::sort(kept);
        EXPECT_EQ(kept, oldest[i]) << "the youngest transfers stop at once";
    }

    run(8);
    EXPECT_EQ(live(first).target, 4) << "the prioritized one grows";
    // One download leaves, so the others may grow again, but not while the prioritized one is active.
    manager->pause(running.back());
    running.pop_back();
    run(5);
    for (std::int64_t id : running) {
        EXPECT_TRUE(live(id).growing);
        EXPECT_EQ(live(id).target, 2);
        EXPECT_EQ(live(id).window, std::nullopt) << "no step while the prioritized download is active";
    }

    const std::size_t saves = store->saves().size();
    manager->prioritize(first, false);
    check();
    EXPECT_EQ(record(first).prioritized, std::nullopt);
    EXPECT_TRUE(logged("downloads", "download 4 isn't prioritized anymore"));
    EXPECT_GT(store->saves().size(), saves);
    EXPECT_EQ(manager->bookkeeping().measuring, std::nullopt);
    for (std::int64_t id : running) {
        EXPECT_TRUE(live(id).growing);
        EXPECT_EQ(live(id).target, 2) << "targets rise only through later trials";
    }
    EXPECT_TRUE(live(first).growing);
    EXPECT_EQ(state(first), Case::downloading);
}

TEST_F(Priority, OnlyOneDownloadIsPrioritized) {
    startOffline({saved(1, DownloadState::paused()), saved(2, DownloadState::paused())});
    manager->prioritize(1, true);
    manager->prioritize(2, true);
    check();
    EXPECT_EQ(record(1).prioritized, std::nullopt) << "absent, never false";
    EXPECT_EQ(record(2).prioritized, true);
    EXPECT_EQ(store->lastSaved()->at(0).prioritized, std::nullopt);
    EXPECT_EQ(store->lastSaved()->at(1).prioritized, true);
}

struct PrioritizeCase {
    std::string name;
    DownloadState before;
    std::optional<Case> after; // absent: refused
};

void PrintTo(const PrioritizeCase& c, std::ostream* out) {
    *out << c.name;
}

class Prioritizing : public Priority, public testing::WithParamInterface<PrioritizeCase> {};

// On a hotspot that holds downloads: a download the user puts first runs there.
TEST_P(Prioritizing, QueuesWhatWaitsForTheUserAndRefusesWhatIsNearlyDone) {
    const PrioritizeCase& c = GetParam();
    transport->server().serve(link(1), resource(MiB));
    store->stored = {saved(1, c.before)};
    makeManager();
    manager->setLimitedNetwork(LimitedNetwork::hotspot);
    manager->start();
    check();
    ASSERT_EQ(record(1).state, c.before);
    if (!c.after) {
        EXPECT_TRUE(changesNothing([&] { manager->prioritize(1, true); }));
        EXPECT_EQ(record(1).prioritized, std::nullopt);
        return;
    }
    manager->prioritize(1, true);
    check();
    EXPECT_EQ(record(1).prioritized, true);
    EXPECT_TRUE(live(1).allowedOnLimitedNetwork);
    EXPECT_EQ(state(1), *c.after);
    EXPECT_EQ(store->lastSaved()->front().prioritized, true);
}

INSTANTIATE_TEST_SUITE_P(Cases, Prioritizing,
                         testing::ValuesIn(std::vector<PrioritizeCase>{
                             {"Paused", DownloadState::paused(), Case::starting},
                             {"Failed", DownloadState::failed("gone"), Case::starting},
                             {"WaitingForAFreshLink", DownloadState::waiting(Wait::linkExpired), std::nullopt},
                             {"Finished", DownloadState::finished(), std::nullopt},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(Priority, VerifyingAndFinishingAreRefused) {
    startManager();
    files->deferChecksums = true;
    files->deferFinishes = true;
    transport->server().serve(link(1), resource(1000));
    const std::int64_t id =
        manager->add(link(1), folder, std::nullopt, Checksum(Checksum::Algorithm::md5, std::string(32, 'a'))).id();
    ASSERT_TRUE(runUntil(id, Case::verifying));
    EXPECT_TRUE(changesNothing([&] { manager->prioritize(id, true); }));
    files->releaseChecksum();
    ASSERT_TRUE(runUntil(id, Case::finishing, 1));
    EXPECT_TRUE(changesNothing([&] { manager->prioritize(id, true); }));
    EXPECT_EQ(record(id).prioritized, std::nullopt);
}

TEST_F(Priority, ADownloadWaitingOfflineIsMarkedAndKeepsWaiting) {
    startOffline({saved(1)});
    ASSERT_EQ(record(1).state, DownloadState::waiting(Wait::offline));
    manager->prioritize(1, true);
    check();
    EXPECT_EQ(record(1).prioritized, true);
    EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::offline));
    EXPECT_EQ(store->lastSaved()->front().prioritized, true);
}

TEST_F(Priority, EndingAPriorityThatIsNotThereDoesNothing) {
    startOffline({saved(1, DownloadState::paused()), saved(2, DownloadState::paused())});
    manager->prioritize(1, true);
    EXPECT_TRUE(changesNothing([&] { manager->prioritize(2, false); }));
    EXPECT_TRUE(changesNothing([&] { manager->prioritize(9, true); }));
    EXPECT_TRUE(changesNothing([&] { manager->prioritize(9, false); }));
    EXPECT_EQ(record(1).prioritized, true);
}

TEST_F(Priority, PausingOrFinishingEndsThePriority) {
    startManager();
    const std::int64_t paused = addServed(link(1), resource(4 * MiB, 1));
    manager->prioritize(paused, true);
    manager->pause(paused);
    EXPECT_EQ(record(paused).prioritized, std::nullopt);
    const std::int64_t done = addServed(link(2), resource(1000, 2));
    manager->prioritize(done, true);
    ASSERT_TRUE(runUntil(done, Case::finished));
    EXPECT_EQ(record(done).prioritized, std::nullopt);
}

// ---- Download Next ----

TEST_F(Priority, DownloadNextPutsADownloadAheadOfTheOrdinaryQueue) {
    startOffline(
        {saved(1, DownloadState::paused()), saved(2, DownloadState::paused()), saved(3, DownloadState::paused())});
    for (std::int64_t id : {1, 2, 3}) {
        manager->resume(id); // queued; offline, nothing begins it
    }
    ASSERT_EQ(queueIDs(), (std::vector<std::int64_t>{1, 2, 3}));

    manager->downloadNext(3);
    EXPECT_EQ(record(3).queueOrder, 0);
    EXPECT_TRUE(logged("downloads", "download 3 is next in line"));
    manager->downloadNext(2);
    EXPECT_EQ(record(2).queueOrder, -1);
    EXPECT_EQ(queueIDs(), (std::vector<std::int64_t>{2, 3, 1}));
    endTurn();
    EXPECT_EQ(store->lastSaved()->at(1).queueOrder, -1);

    const std::size_t saves = store->saves().size();
    const int before = changes;
    manager->downloadNext(2);
    EXPECT_EQ(record(2).queueOrder, -1) << "already first";
    EXPECT_EQ(log.messages("downloads").back(), "download 2 is next in line");
    endTurn();
    EXPECT_GT(store->saves().size(), saves);
    EXPECT_GT(changes, before);

    manager->prioritize(1, true);
    manager->downloadNext(3);
    EXPECT_EQ(queueIDs(), (std::vector<std::int64_t>{1, 3, 2})) << "a prioritized download stays ahead";
    check();
}

TEST_F(Priority, DownloadNextQueuesAPausedDownload) {
    startOffline({saved(1, DownloadState::paused()), saved(2, DownloadState::paused())});
    manager->setLimitedNetwork(LimitedNetwork::lowDataMode);
    manager->downloadNext(2);
    EXPECT_EQ(state(2), Case::queued);
    EXPECT_EQ(record(2).queueOrder, std::nullopt) << "no other queued download to go ahead of";
    EXPECT_TRUE(live(2).allowedOnLimitedNetwork);
    EXPECT_TRUE(logged("downloads", "download 2 is next in line"));
    manager->downloadNext(1);
    EXPECT_EQ(record(1).queueOrder, std::nullopt) << "its key is already the smallest";
    EXPECT_EQ(queueIDs(), (std::vector<std::int64_t>{1, 2}));
    check();
}

TEST_F(Priority, DownloadNextLeavesEveryOtherStateAlone) {
    startOffline({saved(1, DownloadState::waiting(Wait::linkExpired)), saved(2, DownloadState::failed("gone")),
                  saved(3), saved(4, DownloadState::finished())});
    for (std::int64_t id : {1, 2, 3, 4, 9}) {
        EXPECT_TRUE(changesNothing([&] { manager->downloadNext(id); })) << id;
    }
    store->stored.clear();
    startManager();
    transport->server().serve(link(5), resource(4 * MiB, 5));
    const std::int64_t running = manager->add(link(5), folder).id();
    EXPECT_TRUE(changesNothing([&] { manager->downloadNext(running); }));
}

TEST_F(Priority, DownloadNextDecidesWhatStartsWhenASlotFrees) {
    Config config;
    config.simultaneous = 1;
    startManager(config);
    const std::int64_t first = addServed(link(1), resource(2 * MiB, 1));
    const std::int64_t second = addServed(link(2), resource(MiB, 2));
    const std::int64_t third = addServed(link(3), resource(MiB, 3));
    manager->downloadNext(third);
    EXPECT_EQ(state(third), Case::queued) << "it waits for a free slot";
    ASSERT_TRUE(runUntil(first, Case::finished));
    EXPECT_NE(state(third), Case::queued);
    EXPECT_EQ(state(second), Case::queued);

    manager->pauseAll();
    check();
    EXPECT_EQ(state(second), Case::paused);
    EXPECT_EQ(state(third), Case::paused);
    EXPECT_EQ(state(first), Case::finished);
    manager->resumeAll();
    check();
    EXPECT_NE(state(third), Case::queued) << "first in line again";
    EXPECT_EQ(state(second), Case::queued);
    ASSERT_TRUE(runUntil(second, Case::finished));
    EXPECT_TRUE(finishedWithBody(third, resource(MiB, 3)));
    EXPECT_TRUE(finishedWithBody(second, resource(MiB, 2)));
}

} // namespace
} // namespace EngineTesting
