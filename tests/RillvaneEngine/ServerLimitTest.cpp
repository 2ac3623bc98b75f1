// The per-server connection limit over all downloads: a download it holds back at no transfer says so, and gets its
// turn whenever another download's connection to that server is freed.

#include "EngineFixture.h"

namespace EngineTesting {
namespace {

using RillvaneCore::Piece;
namespace Events = RillvaneEngine::TransferEvents;

constexpr std::string_view host = "one.example.com";

class ServerLimit : public EngineTest {
protected:
    // Two connections a download, two to a server; bodies flow only when pumped.
    static Config config() {
        Config made;
        made.connections = 2;
        made.connectionsPerServer = 2;
        made.simultaneous = 4;
        return made;
    }

    // C (id 1), paused at 3 MiB of 8 from the host, is loaded; A and B from the same host are added and take the
    // two connections the host allows, one each; then C is resumed.
    void holdBackC(std::int64_t sizeOfA = 8 * MiB) {
        transport->flow().bytesPerStep = 0;
        DownloadRecord c = interrupted(
            1, resource(8 * MiB, 1), {Piece{0, 4 * MiB, 3 * MiB}, Piece{4 * MiB, 8 * MiB, 0}}, DownloadState::paused());
        c.url = link(1, host);
        transport->server().serve(c.url, resource(8 * MiB, 1));
        store->stored = {c};
        startManager(config());
        a = addServed(link(2, host), resource(sizeOfA, 2));
        b = addServed(link(3, host), resource(8 * MiB, 3));
        run(0.1);
        ASSERT_EQ(state(a), Case::downloading);
        ASSERT_EQ(state(b), Case::downloading);
        manager->resume(1);
        run(0.1);
    }

    int onHost() const {
        const auto servers = manager->bookkeeping().servers;
        const auto found = servers.find(std::string(host));
        return found == servers.end() ? 0 : found->second;
    }

    std::shared_ptr<ScriptedTransfer> runningFor(std::int64_t id) const {
        const std::string label = Download::label(id);
        for (const auto& transfer : transport->running()) {
            if (transfer->request().label.starts_with(label + ",")) {
                return transfer;
            }
        }
        return nullptr;
    }

    std::int64_t a = 0;
    std::int64_t b = 0;
};

TEST_F(ServerLimit, AResumedDownloadAtAFullServerSaysWhyItRunsNoConnection) {
    holdBackC();
    EXPECT_EQ(state(1), Case::downloading);
    EXPECT_EQ(get(1).connections(), 0);
    EXPECT_EQ(onHost(), 2);
    EXPECT_EQ(views().view(1)->waitingFor, std::string(host));
    EXPECT_EQ(views().view(a)->waitingFor, std::nullopt) << "A runs a connection";
    run(30);
    EXPECT_EQ(get(1).connections(), 0) << "nothing is freed, so nothing changes";
}

// Every way a download lets go of its connection to the server gives the held-back download its turn.
struct LetGo {
    const char* name;
    std::function<void(DownloadManager&, std::int64_t a, const std::shared_ptr<ScriptedTransfer>& running)> act;
};

class ServerLimitLetGo : public ServerLimit, public testing::WithParamInterface<LetGo> {};

TEST_P(ServerLimitLetGo, GivesTheFreedConnectionToTheDownloadItHeldBack) {
    holdBackC(MiB);
    ASSERT_EQ(get(1).connections(), 0);
    auto running = runningFor(a);
    ASSERT_TRUE(running);
    GetParam().act(*manager, a, running);
    run(0.1);
    EXPECT_EQ(get(1).connections(), 1) << "C runs";
    EXPECT_EQ(views().view(1)->waitingFor, std::nullopt);
    EXPECT_LE(onHost(), 2) << "never past the limit";
    EXPECT_EQ(get(b).connections(), 1) << "B, which runs one already, comes after C";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ServerLimitLetGo,
    testing::Values(LetGo{"APauses", [](DownloadManager& manager, std::int64_t a, auto&) { manager.pause(a); }},
                    LetGo{"AIsRemoved", [](DownloadManager& manager, std::int64_t a, auto&) { manager.remove(a); }},
                    LetGo{"AFails",
                          [](DownloadManager&, std::int64_t, const std::shared_ptr<ScriptedTransfer>& running) {
                              running->inject(Events::Failed{{"The server's certificate isn't trusted.", true,
                                                              RillvaneEngine::TransferError::Kind::certificate},
                                                             0});
                          }},
                    LetGo{"AFinishes", [](DownloadManager&, std::int64_t,
                                          const std::shared_ptr<ScriptedTransfer>& running) { running->pump(MiB); }},
                    LetGo{"AWaitsToRetry", [](DownloadManager&, std::int64_t,
                                              const std::shared_ptr<ScriptedTransfer>& running) { running->fail(); }}),
    [](const testing::TestParamInfo<LetGo>& info) { return std::string(info.param.name); });

// C's own connection drops and its retry finds the server full again: back at no transfer, it waits for the next
// freed connection, and gets it.
TEST_F(ServerLimit, ARetryThatFindsTheServerFullWaitsForTheNextFreedConnection) {
    holdBackC();
    manager->pause(a);
    run(0.1);
    auto mine = runningFor(1);
    ASSERT_TRUE(mine);
    mine->fail();
    run(0.1);
    EXPECT_EQ(record(1).state, DownloadState::waiting(Wait::retrying));
    EXPECT_EQ(get(b).connections(), 2) << "B takes the connection C let go";
    run(2);
    ASSERT_EQ(state(1), Case::downloading) << "the retry fired";
    EXPECT_EQ(get(1).connections(), 0);
    EXPECT_EQ(views().view(1)->waitingFor, std::string(host));
    manager->pause(b);
    run(0.1);
    EXPECT_EQ(get(1).connections(), 2);
    for (int step = 0; step < 100 && state(1) == Case::downloading; ++step) {
        transport->pumpAll(MiB / 4);
        run(0.05);
    }
    ASSERT_TRUE(runUntil(1, Case::finished));
    EXPECT_TRUE(finishedWithBody(1, resource(8 * MiB, 1)));
}

// A probe is a connection like any other: downloads begun at a full server wait to send theirs, saying so, and the
// connections freed there go to them first, in queue order. The fixture checks every start against the limit.
TEST_F(ServerLimit, ProbesWaitForAFreeConnectionLikeAnyOtherTransfer) {
    transport->flow().bytesPerStep = 0;
    startManager(config());
    std::vector<std::int64_t> ids;
    for (int n = 1; n <= 4; ++n) {
        ids.push_back(addServed(link(n, host), resource(8 * MiB, static_cast<std::uint64_t>(n))));
    }
    run(0.1);
    EXPECT_EQ(onHost(), 2);
    EXPECT_EQ(transport->transfers().size(), 2u) << "two probes, and no more";
    for (std::int64_t id : {ids[2], ids[3]}) {
        EXPECT_EQ(state(id), Case::starting) << id;
        EXPECT_EQ(get(id).connections(), 0) << id;
        EXPECT_EQ(views().view(id)->waitingFor, std::string(host)) << id;
    }
    EXPECT_EQ(views().view(ids[0])->waitingFor, std::nullopt);
    EXPECT_TRUE(logged("transfers", "download 3 waits for a free connection to its server"));

    manager->pause(ids[0]);
    run(0.1);
    EXPECT_EQ(get(ids[2]).connections(), 1) << "the first held back sends its probe";
    EXPECT_EQ(get(ids[3]).connections(), 0);
    EXPECT_EQ(views().view(ids[3])->waitingFor, std::string(host));
    EXPECT_EQ(onHost(), 2);

    // Everything flows: each arrives, never past the limit.
    manager->resume(ids[0]);
    auto allFinished = [&] {
        return std::ranges::all_of(ids, [&](std::int64_t id) { return state(id) == Case::finished; });
    };
    for (int step = 0; step < 2000 && !allFinished(); ++step) {
        transport->pumpAll(MiB / 4);
        run(0.05);
    }
    for (std::int64_t id : ids) {
        EXPECT_TRUE(finishedWithBody(id, resource(8 * MiB, static_cast<std::uint64_t>(id))));
    }
}

// A retry that starts over from byte 0 at a full server waits for a connection too.
TEST_F(ServerLimit, ARetryThatProbesAgainWaitsForAFreeConnection) {
    startManager(config());
    Resource whole = resource(8 * MiB, 1);
    whole.ranges = false;
    transport->flow().bytesPerStep = 0;
    const std::int64_t first = addServed(link(1, host), whole);
    run(0.1);
    ASSERT_EQ(get(first).connections(), 1);
    a = addServed(link(2, host), resource(8 * MiB, 2));
    run(0.1);
    ASSERT_EQ(onHost(), 2);
    runningFor(first)->fail();
    b = addServed(link(3, host), resource(8 * MiB, 3));
    run(3);
    ASSERT_EQ(onHost(), 2) << "the third took the connection the first let go";
    EXPECT_EQ(state(first), Case::starting) << "its retry probes again";
    EXPECT_EQ(get(first).connections(), 0);
    EXPECT_EQ(views().view(first)->waitingFor, std::string(host));
    manager->pause(b);
    run(0.1);
    EXPECT_EQ(get(first).connections(), 1);
}

TEST_F(ServerLimit, ARaisedLimitLetsTheHeldBackDownloadInAtOnce) {
    holdBackC();
    Config raised = config();
    raised.connectionsPerServer = 4;
    manager->apply(raised);
    run(0.1);
    EXPECT_GE(get(1).connections(), 1);
    EXPECT_LE(onHost(), 4);
}

} // namespace
} // namespace EngineTesting
