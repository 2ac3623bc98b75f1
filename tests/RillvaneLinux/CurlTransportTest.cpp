// Transfers against a real nginx on 127.0.0.1.
#include "RillvaneLinux/CurlTransport.h"

#include "support/Engine/EngineLogCapture.h"
#include "support/Linux/TransferHarness.h"
#include "support/Nginx.h"
#include "support/TempHome.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace TestSupport;
using RillvaneEngine::TransferRequest;
using Kind = RillvaneEngine::TransferError::Kind;

const std::string small = patternBytes(300'000, 1);
const std::string large = patternBytes(3'000'000, 2);

class CurlTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Nginx::installed()) {
            server = std::make_unique<Nginx>(200'000);
            server->addFile("small.bin", small);
            server->addFile("large.bin", large);
        }
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server) {
            GTEST_SKIP() << "nginx is not installed";
        }
    }

    // The fields of the access-log line of the last request for `uri`: status, Range, If-Range, Referer,
    // User-Agent, Accept-Encoding.
    static std::vector<std::string> logged(const std::string& uri, std::size_t atLeast) {
        std::vector<std::string> fields;
        for (const std::string& line : server->requests(atLeast)) {
            if (line.starts_with("GET " + uri + " ")) {
                fields.clear();
                std::string rest = line.substr(4 + uri.size() + 1);
                std::size_t start = 0;
                for (std::size_t bar; (bar = rest.find('|', start)) != std::string::npos; start = bar + 1) {
                    fields.push_back(rest.substr(start, bar - start));
                }
                fields.push_back(rest.substr(start));
            }
        }
        return fields;
    }
    static std::size_t requestCount() { return server->requests().size(); }
    // The same for a link asked once, waiting for its own line: nginx logs a request only once it ends, and one
    // cancelled before its body may end after a later request has been answered.
    static std::vector<std::string> loggedOnce(const std::string& uri) {
        for (std::size_t seen = 0; seen < 500; ++seen) {
            auto fields = logged(uri, 0);
            if (!fields.empty()) {
                return fields;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    static std::unique_ptr<Nginx> server;
    TransferHarness harness;
};

std::unique_ptr<Nginx> CurlTransportTest::server;

TEST_F(CurlTransportTest, FetchesAWholeFileWithoutARangeAndReportsItsHead) {
    const std::size_t before = requestCount();
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server->url("/files/small.bin")), .label = "whole"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    auto response = run.recorded->response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->url, link(server->url("/files/small.bin")));
    EXPECT_EQ(response->contentLength(), static_cast<std::int64_t>(small.size()));
    EXPECT_TRUE(response->validators().etag);
    EXPECT_FALSE(response->isEncoded());
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(run.recorded->finished(), static_cast<std::int64_t>(small.size()));
    EXPECT_EQ(run.recorded->terminalCount(), 1u);
    EXPECT_EQ(piece->bytes(), small);
    EXPECT_EQ(run.transfer->position(), static_cast<std::int64_t>(small.size()));

    auto sent = logged("/files/small.bin", before + 1);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[1], "") << "no Range without a first byte";
    EXPECT_EQ(sent[4], RillvaneLinux::CurlTransport::userAgent());
    EXPECT_EQ(sent[5], "identity");
}

TEST_F(CurlTransportTest, WritesRangesAtTheirOffsets) {
    struct Case {
        std::int64_t from;
        std::optional<std::int64_t> to;
        std::optional<std::int64_t> end;
        int status;
        std::string range;
        std::int64_t count;
    };
    const auto size = static_cast<std::int64_t>(small.size());
    for (const Case& c : std::vector<Case>{
             {1000, 1999, 2000, 206, "bytes=1000-1999", 1000},
             {0, std::nullopt, std::nullopt, 206, "bytes=0-", size},
             {250'000, std::nullopt, std::nullopt, 206, "bytes=250000-", size - 250'000},
             // The engine's end stops the write even where the server would send more.
             {100'000, std::nullopt, 100'500, 206, "bytes=100000-", 500},
         }) {
        SCOPED_TRACE(c.range);
        const std::size_t before = requestCount();
        auto piece = std::make_shared<MemoryPiece>();
        auto run = harness.start(
            TransferRequest{.url = link(server->url("/files/small.bin")), .from = c.from, .to = c.to, .label = "r"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        EXPECT_EQ(run.recorded->response()->status, c.status);
        run.transfer->accept(piece, c.from, c.end);
        ASSERT_TRUE(harness.waitForEnd(run));
        EXPECT_EQ(run.recorded->finished(), c.count);
        const std::string bytes = piece->bytes();
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.from + c.count));
        EXPECT_EQ(bytes.substr(c.from), small.substr(c.from, c.count));
        for (const auto& write : piece->writes()) {
            EXPECT_GE(write.offset, c.from);
        }
        auto sent = logged("/files/small.bin", before + 1);
        ASSERT_EQ(sent.size(), 6u);
        EXPECT_EQ(sent[1], c.range);
    }
}

TEST_F(CurlTransportTest, SendsIfRangeSoAChangedFileComesWhole) {
    auto probe = harness.start(TransferRequest{.url = link(server->url("/files/small.bin")), .from = 0, .label = "p"});
    ASSERT_TRUE(harness.waitForAnswer(probe));
    const auto validators = probe.recorded->response()->validators();
    ASSERT_TRUE(validators.etag && validators.lastModified);
    probe.transfer->cancel();

    struct Case {
        std::string ifRange;
        int status;
    };
    int asked = 0;
    for (const Case& c : std::vector<Case>{
             {*validators.etag, 206},
             {*validators.lastModified, 206},
             {"\"not-the-same\"", 200},
         }) {
        SCOPED_TRACE(c.ifRange);
        const std::string uri = "/files/small.bin?if-range=" + std::to_string(++asked);
        auto run = harness.start(
            TransferRequest{.url = link(server->url(uri)), .from = 100, .ifRange = c.ifRange, .label = "if-range"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        EXPECT_EQ(run.recorded->response()->status, c.status);
        run.transfer->cancel();
        auto sent = loggedOnce(uri);
        ASSERT_EQ(sent.size(), 6u);
        EXPECT_EQ(sent[2], c.ifRange);
    }
}

TEST_F(CurlTransportTest, SendsTheRefererWithoutUserInformationOrFragment) {
    const std::size_t before = requestCount();
    auto run = harness.start(TransferRequest{.url = link(server->url("/files/small.bin")),
                                             .referrer = link("https://user:secret@example.com/page?q=1#part"),
                                             .label = "referer"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    run.transfer->cancel();
    auto sent = logged("/files/small.bin", before + 1);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[3], "https://example.com/page?q=1");
}

TEST_F(CurlTransportTest, FollowsRedirectsAndReportsOnlyTheLastAnswer) {
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server->url("/chain/small.bin")), .label = "chain"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    auto response = run.recorded->response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->url, link(server->url("/files/small.bin")));
    EXPECT_EQ((*response)["x-hop"], std::nullopt) << "headers of the redirects are not kept";
    EXPECT_EQ((*response)["location"], std::nullopt);
    EXPECT_EQ(response->contentLength(), static_cast<std::int64_t>(small.size()));
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(piece->bytes(), small);
}

TEST_F(CurlTransportTest, RefusesRedirectsThatLeaveTheWebAndEndlessOnesAsLasting) {
    struct Case {
        std::string path;
        std::string message;
        std::size_t requests;
    };
    for (const Case& c : std::vector<Case>{
             {"/ftp", "The link leads to a kind of address Rillvane can't download.", 1},
             // Back where it was: round for ever, without asking twenty times more.
             {"/loop", "The server sent the download round in circles.", 1},
         }) {
        SCOPED_TRACE(c.path);
        const std::size_t before = requestCount();
        auto run = harness.start(TransferRequest{.url = link(server->url(c.path)), .label = "refused"});
        ASSERT_TRUE(harness.waitForEnd(run));
        EXPECT_FALSE(run.recorded->answered());
        ASSERT_EQ(run.recorded->events.size(), 1u);
        EXPECT_EQ(run.recorded->failed(), (Events::Failed{{c.message, true, Kind::link}, 0}));
        EXPECT_EQ(server->requests(before + c.requests).size(), before + c.requests);
    }
}

TEST_F(CurlTransportTest, PassesErrorAnswersUpUnjudgedAndCancelsSilently) {
    struct Case {
        std::string path;
        int status;
        std::optional<std::string> retryAfter;
    };
    for (const Case& c : std::vector<Case>{
             {"/files/absent.bin", 404, std::nullopt},
             {"/busy", 503, "120"},
         }) {
        SCOPED_TRACE(c.path);
        auto run = harness.start(TransferRequest{.url = link(server->url(c.path)), .from = 0, .label = "error"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        ASSERT_EQ(run.recorded->events.size(), 1u);
        EXPECT_EQ(run.recorded->response()->status, c.status);
        EXPECT_EQ((*run.recorded->response())["retry-after"], c.retryAfter);
        run.transfer->cancel();
        harness.queue.runFor(300ms);
        EXPECT_EQ(run.recorded->events.size(), 1u);
    }
}

TEST_F(CurlTransportTest, HoldsTheBodyUntilAccepted) {
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server->url("/files/large.bin")), .from = 0, .label = "h"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    harness.queue.runFor(400ms);
    EXPECT_EQ(run.recorded->events.size(), 1u);
    EXPECT_EQ(run.transfer->position(), 0);
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(run.recorded->finished(), static_cast<std::int64_t>(large.size()));
    EXPECT_EQ(piece->bytes(), large);
}

TEST_F(CurlTransportTest, HoldingLongerThanTheIdleTimeoutIsNoStall) {
    TransferHarness quick(RillvaneLinux::CurlOptions{.idleTimeout = 1s});
    auto piece = std::make_shared<MemoryPiece>();
    auto run = quick.start(TransferRequest{.url = link(server->url("/files/large.bin")), .from = 0, .label = "h"});
    ASSERT_TRUE(quick.waitForAnswer(run));
    quick.queue.runFor(1500ms);
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(quick.waitForEnd(run));
    EXPECT_EQ(run.recorded->finished(), static_cast<std::int64_t>(large.size()));
}

TEST_F(CurlTransportTest, CancelStopsEveryEventAndWrite) {
    enum class When { beforeAccept, whileFlowing, byDestroying };
    for (When when : {When::beforeAccept, When::whileFlowing, When::byDestroying}) {
        SCOPED_TRACE(static_cast<int>(when));
        auto piece = std::make_shared<MemoryPiece>();
        auto run = harness.start(TransferRequest{.url = link(server->url("/slow/large.bin")), .from = 0, .label = "c"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        if (when != When::beforeAccept) {
            run.transfer->accept(piece, 0, std::nullopt);
            ASSERT_TRUE(harness.queue.runUntil([&] { return run.transfer->position() > 50'000; }, 5s));
        }
        const std::size_t seen = run.recorded->events.size();
        if (when == When::byDestroying) {
            run.transfer.reset();
        } else {
            run.transfer->cancel();
        }
        const auto written = piece->bytes().size();
        harness.queue.runFor(500ms);
        EXPECT_EQ(run.recorded->events.size(), seen);
        EXPECT_FALSE(run.recorded->ended());
        EXPECT_LE(piece->bytes().size(), written + 65536) << "at most the chunk in hand when cancelled";
        const auto later = piece->bytes().size();
        harness.queue.runFor(300ms);
        EXPECT_EQ(piece->bytes().size(), later);
    }
}

TEST_F(CurlTransportTest, TransfersMayBeDroppedAtAnyMoment) {
    std::vector<TransferHarness::Started> runs;
    std::vector<std::size_t> seen(16);
    const auto drop = [&](std::size_t i) {
        seen[i] = runs[i].recorded->events.size();
        runs[i].transfer.reset();
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        runs.push_back(harness.start(TransferRequest{
            .url = link(server->url("/files/large.bin")), .from = 0, .label = "dropped " + std::to_string(i)}));
        if (i % 4 == 0) {
            drop(i); // before any answer
        }
    }
    ASSERT_TRUE(harness.queue.runUntil(
        [&] {
            return std::ranges::all_of(runs, [](const auto& run) { return !run.transfer || run.recorded->answered(); });
        },
        10s));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].transfer && i % 2 == 1) {
            runs[i].transfer->accept(std::make_shared<MemoryPiece>(), 0, std::nullopt);
        }
    }
    harness.queue.runFor(30ms);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].transfer) {
            drop(i); // held, flowing or finished
        }
    }
    harness.queue.runFor(300ms);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].recorded->events.size(), seen[i]) << i;
        EXPECT_LE(runs[i].recorded->terminalCount(), 1u);
    }
}

TEST_F(CurlTransportTest, AMovedEndClipsLaterChunksOrFinishesAtOnce) {
    const std::int64_t offset = 1000;
    struct Case {
        std::string name;
        std::int64_t ahead; // the new end, relative to the position when it is moved
    };
    for (const Case& c : std::vector<Case>{{"behind", -20'000}, {"at", 0}, {"beyond", 30'000}}) {
        SCOPED_TRACE(c.name);
        auto piece = std::make_shared<MemoryPiece>();
        auto run =
            harness.start(TransferRequest{.url = link(server->url("/slow/large.bin")), .from = offset, .label = "end"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        run.transfer->accept(piece, offset, std::nullopt);
        ASSERT_TRUE(harness.queue.runUntil([&] { return run.transfer->position() > offset + 60'000; }, 5s));
        const auto moved = std::chrono::steady_clock::now();
        const std::int64_t end = run.transfer->position() + c.ahead;
        run.transfer->setEnd(end);
        ASSERT_TRUE(harness.waitForEnd(run, 5s));
        const auto count = run.recorded->finished();
        ASSERT_TRUE(count);
        if (c.ahead > 0) {
            EXPECT_EQ(*count, end - offset);
            EXPECT_EQ(piece->bytes().size(), static_cast<std::size_t>(end));
        } else {
            // Already past the end: it finishes at once with what it wrote; those bytes stay.
            EXPECT_GE(*count, end - offset);
            EXPECT_LT(std::chrono::steady_clock::now() - moved, 1s);
            EXPECT_EQ(*count + offset, static_cast<std::int64_t>(piece->bytes().size()));
        }
        EXPECT_EQ(piece->bytes().substr(offset), large.substr(offset, piece->bytes().size() - offset));
        EXPECT_EQ(run.recorded->terminalCount(), 1u);
    }
}

TEST_F(CurlTransportTest, AcceptingWithNothingToFetchFinishesWithNothing) {
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server->url("/files/small.bin")), .from = 5, .label = "0"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    run.transfer->accept(piece, 5, 5);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(run.recorded->finished(), 0);
    EXPECT_TRUE(piece->writes().empty());
}

TEST_F(CurlTransportTest, ReportsAnEncodedBodyAndKeepsItsBytes) {
    const std::size_t before = requestCount();
    auto piece = std::make_shared<MemoryPiece>();
    auto run = harness.start(TransferRequest{.url = link(server->url("/encoded/small.bin")), .label = "gzip"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    EXPECT_TRUE(run.recorded->response()->isEncoded());
    run.transfer->accept(piece, 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    EXPECT_EQ(piece->bytes(), small) << "no decoding";
    auto sent = logged("/encoded/small.bin", before + 1);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[5], "identity");
}

TEST_F(CurlTransportTest, OneLimitHoldsForAllTransfersTogether) {
    const std::int64_t limit = 1'000'000;
    harness.transport.setSpeedLimit(limit);
    std::vector<TransferHarness::Started> runs;
    std::vector<std::shared_ptr<MemoryPiece>> pieces;
    for (int i = 0; i < 4; ++i) {
        runs.push_back(harness.start(TransferRequest{
            .url = link(server->url("/files/large.bin")), .from = 0, .label = "limited " + std::to_string(i)}));
        pieces.push_back(std::make_shared<MemoryPiece>());
    }
    ASSERT_TRUE(harness.queue.runUntil(
        [&] { return std::ranges::all_of(runs, [](const auto& run) { return run.recorded->answered(); }); }, 10s));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].transfer->accept(pieces[i], 0, std::nullopt);
    }
    const auto total = [&] {
        std::int64_t sum = 0;
        for (const auto& run : runs) {
            sum += run.transfer->position();
        }
        return sum;
    };
    // The first second spends the burst; the rate is measured after it.
    harness.queue.runFor(1s);
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t first = total();
    harness.queue.runFor(3s);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = static_cast<double>(total() - first) / elapsed;
    EXPECT_GT(rate, 0.9 * limit);
    EXPECT_LT(rate, 1.1 * limit);
    for (const auto& run : runs) {
        EXPECT_GT(run.transfer->position(), 100'000) << "every transfer gets its share";
        EXPECT_FALSE(run.recorded->ended());
    }
    harness.transport.setSpeedLimit(std::nullopt);
    ASSERT_TRUE(harness.queue.runUntil(
        [&] { return std::ranges::all_of(runs, [](const auto& run) { return run.recorded->ended(); }); }, 10s));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(pieces[i]->bytes(), large);
    }
}

TEST_F(CurlTransportTest, CoalescesProgressSoTheMainQueueNeverFloods) {
    const std::int64_t size = static_cast<std::int64_t>(large.size());
    {
        // Drained as it comes: at most one progress event per quarter second.
        harness.transport.setSpeedLimit(1'500'000);
        auto piece = std::make_shared<MemoryPiece>();
        auto run = harness.start(TransferRequest{.url = link(server->url("/files/large.bin")), .label = "paced"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        const auto start = std::chrono::steady_clock::now();
        run.transfer->accept(piece, 0, std::nullopt);
        ASSERT_TRUE(harness.waitForEnd(run));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto progress = run.recorded->progress();
        EXPECT_GE(progress.size(), 3u);
        EXPECT_LE(static_cast<double>(progress.size()), seconds / 0.25 + 2);
        EXPECT_TRUE(std::ranges::is_sorted(progress));
        EXPECT_LE(progress.back(), size);
        EXPECT_GT(piece->writes().size(), progress.size()) << "chunks share events";
    }
    {
        // Not drained at all: the queue holds one progress event, however many chunks arrive.
        harness.transport.setSpeedLimit(std::nullopt);
        auto piece = std::make_shared<MemoryPiece>();
        auto run = harness.start(TransferRequest{.url = link(server->url("/slow/large.bin")), .label = "undrained"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        run.transfer->accept(piece, 0, std::nullopt);
        const std::size_t before = harness.queue.posted();
        std::this_thread::sleep_for(2s);
        EXPECT_LE(harness.queue.posted() - before, 1u);
        harness.queue.drain();
        const auto progress = run.recorded->progress();
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_GT(progress.front(), 250'000) << "the count when delivered, not the first chunk's";
        EXPECT_LE(progress.front(), run.transfer->position());
        run.transfer->cancel();
    }
}

TEST_F(CurlTransportTest, TrustsOnlyTheCertificateItIsGiven) {
    if (!server->servesHTTPS()) {
        GTEST_SKIP() << "no openssl command to make a certificate";
    }
    TempHome home;
    home.setVariable("SSL_CERT_DIR", std::nullopt);
    struct Case {
        std::optional<std::string> certificates;
        std::optional<std::string> failure;
    };
    for (const Case& c : std::vector<Case>{
             {server->certificate().string(), std::nullopt},
             {std::nullopt, "The server's certificate isn't trusted, so nothing was downloaded."},
         }) {
        SCOPED_TRACE(c.certificates.value_or("the system's certificates"));
        home.setVariable("SSL_CERT_FILE", c.certificates);
        auto piece = std::make_shared<MemoryPiece>();
        auto run = harness.start(TransferRequest{.url = link(server->httpsUrl("/files/small.bin")), .label = "tls"});
        ASSERT_TRUE(harness.waitForAnswer(run));
        if (c.failure) {
            EXPECT_EQ(run.recorded->failed(), (Events::Failed{{*c.failure, true, Kind::certificate}, 0}));
            continue;
        }
        ASSERT_TRUE(run.recorded->answered());
        EXPECT_EQ(run.recorded->response()->url, link(server->httpsUrl("/files/small.bin")));
        run.transfer->accept(piece, 0, std::nullopt);
        ASSERT_TRUE(harness.waitForEnd(run));
        EXPECT_EQ(piece->bytes(), small);
    }
}

TEST_F(CurlTransportTest, LogsTheConnectionOfEachTransfer) {
    EngineLogCapture log;
    auto run = harness.start(TransferRequest{.url = link(server->url("/files/small.bin")), .label = "download 7"});
    ASSERT_TRUE(harness.waitForAnswer(run));
    run.transfer->accept(std::make_shared<MemoryPiece>(), 0, std::nullopt);
    ASSERT_TRUE(harness.waitForEnd(run));
    run.transfer.reset();
    // Its thread logs on its way out, which letting the transfer go no longer waits for.
    const std::regex expected("download 7: http/1\\.1, local port [0-9]+, new connection");
    std::vector<std::string> lines;
    const auto logged = [&] {
        lines = log.messages("transfers");
        return std::ranges::any_of(lines, [&](const std::string& line) { return std::regex_match(line, expected); });
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!logged() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(logged()) << (lines.empty() ? "no line" : lines.back());
}

} // namespace
