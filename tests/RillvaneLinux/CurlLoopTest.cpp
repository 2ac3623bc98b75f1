// The transport's one loop against a real nginx on 127.0.0.1: connections kept and reused, pieces on connections of
// their own, a fixed number of threads, and transfers and transports let go at any moment.
#include "RillvaneLinux/CurlLoop.h"

#include "RillvaneLinux/CurlLoopPool.h"
#include "RillvaneLinux/CurlTransfer.h"
#include "RillvaneLinux/CurlTransport.h"
#include "System/Url.h"
#include "support/Engine/EngineLogCapture.h"
#include "support/Linux/TransferHarness.h"
#include "support/Nginx.h"
#include "support/TempHome.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace TestSupport;
using RillvaneEngine::TransferRequest;

const std::string small = patternBytes(40'000, 5);
const std::string large = patternBytes(2'000'000, 6);
// Small enough to come whole with its head, held until the answer is accepted.
const std::string tiny = patternBytes(10'240, 7);

// The threads of this process now.
std::size_t threadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

class CurlLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Nginx::installed()) {
            server = std::make_unique<Nginx>(100'000);
            server->addFile("small.bin", small);
            server->addFile("large.bin", large);
            server->addFile("tiny.bin", tiny);
        }
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server) {
            GTEST_SKIP() << "nginx is not installed";
        }
        home.setVariable("SSL_CERT_DIR", std::nullopt);
        home.setVariable("SSL_CERT_FILE", server->certificate().string());
    }

    // The connections that served the requests for `uri` among the first `count` requests the server ended.
    static std::vector<long> connectionsFor(const std::string& uri, std::size_t count) {
        std::vector<long> found;
        for (const auto& served : server->connections(count)) {
            if (served.uri == uri) {
                found.push_back(served.connection);
            }
        }
        return found;
    }

    // Runs one transfer of `url` to its end into a piece of its own (ending at `end` when given, as the engine's
    // pieces do once the size is known) and checks its bytes.
    void fetch(TransferHarness& on, const std::string& url, const std::string& expected,
               std::optional<std::int64_t> end = std::nullopt) {
        auto piece = std::make_shared<MemoryPiece>();
        auto run = on.start(TransferRequest{.url = link(url), .label = "sequential"});
        ASSERT_TRUE(on.waitForAnswer(run));
        ASSERT_TRUE(run.recorded->answered());
        run.transfer->accept(piece, 0, end);
        ASSERT_TRUE(on.waitForEnd(run));
        EXPECT_EQ(run.recorded->finished(), static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(piece->bytes(), expected);
    }

    static std::unique_ptr<Nginx> server;
    TempHome home;
    TransferHarness harness;
};

std::unique_ptr<Nginx> CurlLoopTest::server;

// A new transfer goes where its host's connections are kept, unless a piece of the same download runs there: small
// files to one host stay on one loop, the pieces of a large one spread over the loops.
TEST(CurlLoopPoolTest, ATransferGoesWhereItsHostIsServedUnlessItsOwnDownloadRunsThere) {
    using Load = RillvaneLinux::CurlLoopPool::Load;
    struct Case {
        const char* what;
        std::vector<Load> loads;
        std::size_t chosen;
    };
    const std::vector<Case> cases = {
        {"nothing ran yet: the first", {{}, {}, {}, {}}, 0},
        {"the loop that last served the host, busy or not", {{0, 3, 2}, {0, 7, 1}, {0, 0, 0}, {0, 5, 0}}, 1},
        {"a piece of the same link runs there", {{1, 9, 1}, {0, 0, 0}, {0, 0, 2}, {0, 0, 0}}, 1},
        {"every loop runs one: the last to serve the host", {{1, 4, 1}, {1, 5, 1}, {1, 6, 3}, {1, 2, 1}}, 2},
        {"neither link nor host: the least busy", {{0, 0, 4}, {0, 0, 2}, {0, 0, 3}, {0, 0, 2}}, 1},
        {"one loop", {{2, 1, 5}}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RillvaneLinux::CurlLoopPool::choose(c.loads), c.chosen) << c.what;
    }
}

TEST(CurlLoopPoolTest, PiecesOfOneLinkSpreadAndLaterFilesOfTheHostFollowTheFirst) {
    auto pool = std::make_shared<RillvaneLinux::CurlLoopPool>(3);
    const auto url = [](const std::string& text) { return *System::Url::parse(text); };
    std::vector<std::unique_ptr<RillvaneLinux::CurlLoopPool::Lease>> pieces;
    std::set<RillvaneLinux::CurlLoop*> used;
    for (int i = 0; i < 3; ++i) {
        pieces.push_back(pool->lease(url("https://example.test/large.bin")));
        used.insert(&pieces.back()->loop());
    }
    EXPECT_EQ(used.size(), 3u) << "each piece on a loop of its own";
    const RillvaneLinux::CurlLoop* last = &pieces.back()->loop();
    pieces.clear();
    for (int i = 0; i < 4; ++i) {
        const auto file = pool->lease(url("https://example.test/small" + std::to_string(i) + ".bin"));
        EXPECT_EQ(&file->loop(), last) << "where the host's connection is kept";
    }
}

// What a turn of the loop delivers reaches the main queue as one post, in the order handed; when one delivery throws,
// those after it still come.
TEST(CurlLoopDeliveryTest, ATurnsDeliveriesComeInOnePostInOrder) {
    ManualMainQueue main;
    std::vector<int> ran;
    {
        RillvaneLinux::CurlLoop loop;
        loop.post([&] {
            for (int each = 0; each < 5; ++each) {
                loop.deliver(main, [&ran, each] {
                    ran.push_back(each);
                    if (each == 2) {
                        throw std::runtime_error("a handler threw");
                    }
                });
            }
        });
        for (int tries = 0; tries < 5000 && main.pending() == 0; ++tries) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(main.posted(), 1u);
    EXPECT_THROW(main.drain(), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(main.drain(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(CurlLoopTest, SequentialTransfersToOneHostReuseOneConnection) {
    struct Case {
        std::string scheme;
        std::string uri;
        const std::string& bytes;
        std::optional<std::int64_t> end;
    };
    // The tiny file's piece ends where its body does: the accept hands over the held body, which ends the transfer
    // before libcurl has completed the request.
    const auto tinyEnd = static_cast<std::int64_t>(tiny.size());
    for (const Case& c : std::vector<Case>{{"http", "/files/small.bin?reuse", small, std::nullopt},
                                           {"https", "/files/small.bin?reuse-tls", small, std::nullopt},
                                           {"http", "/files/tiny.bin?reuse", tiny, tinyEnd},
                                           {"https", "/files/tiny.bin?reuse-tls", tiny, tinyEnd}}) {
        SCOPED_TRACE(c.scheme + c.uri);
        if (c.scheme == "https" && !server->servesHTTPS()) {
            continue;
        }
        const std::string url = c.scheme == "https" ? server->httpsUrl(c.uri) : server->url(c.uri);
        const std::size_t before = server->connections().size();
        for (int i = 0; i < 5; ++i) {
            fetch(harness, url, c.bytes, c.end);
        }
        const auto used = connectionsFor(c.uri, before + 5);
        ASSERT_EQ(used.size(), 5u);
        EXPECT_EQ(std::set<long>(used.begin(), used.end()).size(), 1u) << "every request on the first connection";
    }
}

TEST_F(CurlLoopTest, PiecesOfOneDownloadRunAtOnceOnConnectionsOfTheirOwn) {
    for (const std::string scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        if (scheme == "https" && !server->servesHTTPS()) {
            continue;
        }
        const std::string uri = "/slow/large.bin?pieces-" + scheme;
        const std::string url = scheme == "https" ? server->httpsUrl(uri) : server->url(uri);
        // Idle connections in the cache must not make the pieces wait for one another either.
        fetch(harness, scheme == "https" ? server->httpsUrl("/files/small.bin") : server->url("/files/small.bin"),
              small);
        const std::size_t before = server->connections().size();
        constexpr std::int64_t pieceSize = 50'000;
        std::vector<TransferHarness::Started> runs;
        std::vector<std::shared_ptr<MemoryPiece>> pieces;
        for (std::int64_t i = 0; i < 4; ++i) {
            runs.push_back(harness.start(TransferRequest{
                .url = link(url), .from = i * pieceSize, .to = (i + 1) * pieceSize - 1, .label = "piece"}));
            pieces.push_back(std::make_shared<MemoryPiece>());
        }
        // Over HTTP/1.1 a connection answers one request at a time: every piece answered while none has ended
        // means four connections at once.
        ASSERT_TRUE(harness.queue.runUntil(
            [&] { return std::ranges::all_of(runs, [](const auto& run) { return run.recorded->answered(); }); }, 10s));
        EXPECT_TRUE(std::ranges::none_of(runs, [](const auto& run) { return run.recorded->ended(); }));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            runs[i].transfer->accept(pieces[i], static_cast<std::int64_t>(i) * pieceSize,
                                     static_cast<std::int64_t>(i + 1) * pieceSize);
        }
        ASSERT_TRUE(harness.queue.runUntil(
            [&] { return std::ranges::all_of(runs, [](const auto& run) { return run.recorded->ended(); }); }, 20s));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].recorded->finished(), pieceSize) << i;
            EXPECT_EQ(pieces[i]->bytes().substr(i * pieceSize), large.substr(i * pieceSize, pieceSize)) << i;
        }
        const auto used = connectionsFor(uri, before + runs.size());
        ASSERT_EQ(used.size(), runs.size());
        EXPECT_EQ(std::set<long>(used.begin(), used.end()).size(), runs.size());
    }
}

TEST_F(CurlLoopTest, ACancelFromTheEngineWhileTheLoopIsBusyStopsOnlyThatTransfer) {
    std::vector<TransferHarness::Started> runs;
    std::vector<std::shared_ptr<MemoryPiece>> pieces;
    for (int i = 0; i < 8; ++i) {
        runs.push_back(harness.start(TransferRequest{.url = link(server->url("/files/large.bin")), .label = "busy"}));
        pieces.push_back(std::make_shared<MemoryPiece>());
    }
    ASSERT_TRUE(harness.queue.runUntil(
        [&] { return std::ranges::all_of(runs, [](const auto& run) { return run.recorded->answered(); }); }, 10s));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].transfer->accept(pieces[i], 0, std::nullopt);
    }
    // Cancelled once its bytes flow, with its events since still waiting in the main queue: none of them is
    // delivered, its end among them when it got that far.
    for (int tries = 0; tries < 10'000 && runs[0].transfer->position() == 0; ++tries) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(runs[0].transfer->position(), 0);
    const std::size_t seen = runs[0].recorded->events.size();
    runs[0].transfer->cancel();
    const std::int64_t position = runs[0].transfer->position();
    ASSERT_TRUE(harness.queue.runUntil(
        [&] {
            return std::all_of(runs.begin() + 1, runs.end(), [](const auto& run) { return run.recorded->ended(); });
        },
        20s));
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].recorded->finished(), static_cast<std::int64_t>(large.size())) << i;
        EXPECT_EQ(pieces[i]->bytes(), large) << i;
    }
    EXPECT_EQ(runs[0].recorded->events.size(), seen);
    EXPECT_FALSE(runs[0].recorded->ended());
    // A write under way when it was cancelled ends, and counts.
    EXPECT_LE(static_cast<std::int64_t>(pieces[0]->bytes().size()),
              position + static_cast<std::int64_t>(RillvaneLinux::CurlTransfer::gatherSize));
    EXPECT_EQ(runs[0].transfer->position(), static_cast<std::int64_t>(pieces[0]->bytes().size()));
    EXPECT_EQ(pieces[0]->bytes(), large.substr(0, pieces[0]->bytes().size()));
}

TEST_F(CurlLoopTest, ManyTransfersAtOnceRunOnAFixedNumberOfThreads) {
    const std::size_t idle = threadCount();
    std::vector<TransferHarness::Started> runs;
    std::vector<std::shared_ptr<MemoryPiece>> pieces;
    for (int i = 0; i < 60; ++i) {
        runs.push_back(harness.start(TransferRequest{
            .url = link(server->url("/slow/large.bin?many=" + std::to_string(i))), .from = 0, .label = "many"}));
        pieces.push_back(std::make_shared<MemoryPiece>());
    }
    ASSERT_TRUE(harness.queue.runUntil(
        [&] { return std::ranges::all_of(runs, [](const auto& run) { return run.recorded->answered(); }); }, 20s));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].transfer->accept(pieces[i], 0, std::nullopt);
    }
    ASSERT_TRUE(harness.queue.runUntil(
        [&] { return std::ranges::all_of(runs, [](const auto& run) { return run.transfer->position() > 0; }); }, 20s));
    EXPECT_LE(threadCount(), idle) << "the transport's loop was already running; sixty transfers add no thread";
    EXPECT_TRUE(std::ranges::none_of(runs, [](const auto& run) { return run.recorded->ended(); }));
}

TEST_F(CurlLoopTest, TransfersStartedAndLetGoAtOnceLeaveNothingBehind) {
    for (int i = 0; i < 200; ++i) {
        auto run = harness.start(TransferRequest{.url = link(server->url("/files/large.bin")), .label = "gone"});
        run.transfer.reset();
        EXPECT_TRUE(run.recorded->events.empty());
    }
    harness.queue.runFor(200ms);
    fetch(harness, server->url("/files/small.bin"), small);
}

TEST_F(CurlLoopTest, ATransportLetGoWithTransfersRunningStopsThemAndItsThread) {
    const std::size_t before = threadCount();
    for (const bool transfersFirst : {false, true}) {
        SCOPED_TRACE(transfersFirst ? "transfers let go first" : "transport let go first");
        ManualMainQueue queue;
        auto transport = std::make_unique<RillvaneLinux::CurlTransport>(queue);
        std::vector<std::unique_ptr<RillvaneEngine::Transfer>> transfers;
        std::vector<std::shared_ptr<Recorded>> recorded;
        std::vector<std::shared_ptr<MemoryPiece>> pieces;
        for (int i = 0; i < 6; ++i) {
            auto events = std::make_shared<Recorded>();
            transfers.push_back(transport->start(
                TransferRequest{.url = link(server->url("/slow/large.bin")), .from = 0, .label = "quit"},
                [events](RillvaneEngine::TransferEvent event) { events->events.push_back(std::move(event)); }));
            recorded.push_back(events);
            pieces.push_back(std::make_shared<MemoryPiece>());
        }
        ASSERT_TRUE(queue.runUntil(
            [&] { return std::ranges::all_of(recorded, [](const auto& events) { return events->answered(); }); }, 10s));
        for (std::size_t i = 0; i < transfers.size(); i += 2) {
            transfers[i]->accept(pieces[i], 0, std::nullopt);
        }
        ASSERT_TRUE(queue.runUntil([&] { return transfers[0]->position() > 0; }, 10s));
        if (transfersFirst) {
            transfers.clear();
            transport.reset();
        } else {
            transport.reset();
            transfers.clear();
        }
        EXPECT_EQ(threadCount(), before) << "the last of them joined the loop's thread";
        std::vector<std::size_t> sizes;
        for (const auto& piece : pieces) {
            sizes.push_back(piece->bytes().size());
        }
        queue.runFor(300ms);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i]->bytes().size(), sizes[i]) << i;
            EXPECT_FALSE(recorded[i]->ended()) << i;
        }
    }
}

TEST_F(CurlLoopTest, LogsAReusedConnectionAsSuch) {
    EngineLogCapture log;
    fetch(harness, server->url("/files/small.bin"), small);
    fetch(harness, server->url("/files/small.bin"), small);
    harness.queue.runFor(100ms);
    const auto lines = log.messages("transfers");
    EXPECT_EQ(std::ranges::count_if(lines, [](const auto& line) { return line.ends_with(", new connection"); }), 1);
    EXPECT_EQ(std::ranges::count_if(lines, [](const auto& line) { return line.ends_with(", reused connection"); }), 1);
}

} // namespace
