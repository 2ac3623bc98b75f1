// A download's piece ledger on its own: accepting transfers, their bytes folded into the pieces, what the planner is
// asked, and transfers known by their tokens.

#include "RillvaneEngine/PieceLedger.h"

#include "RillvaneCore/Planner.h"
#include "RillvaneEngine/Download.h"
#include "support/PiecePrinters.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using RillvaneEngine::PieceLedger;
using std::nullopt;
namespace Planner = RillvaneCore::Planner;

// What the ledger did to one transfer, read after the ledger has let it go.
struct Seen {
    // The tests set this by hand to pretend bytes were written; the ledger reads it back through
    // SeenTransfer::position().
    std::int64_t position = 0;
    std::int64_t handedOnCancel = 0; // what the transfer hands the file as it stops
    std::optional<std::int64_t> acceptedAt;
    std::optional<std::int64_t> acceptedEnd;
    // Ends set on the running transfer, in call order, so a test can tell one cut from several.
    std::vector<std::int64_t> ends;
    bool cancelled = false;
};

// Keeps nothing of its own: what happens to it goes into a Seen shared with the test, which can
// still be read once the ledger has destroyed the transfer.
class SeenTransfer final : public RillvaneEngine::Transfer {
public:
    explicit SeenTransfer(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
    void accept(std::shared_ptr<RillvaneEngine::PieceFile>, std::int64_t offset,
                std::optional<std::int64_t> end) override {
        // The position starts at the offset, so a transfer that was accepted but wrote nothing
        // adds no bytes. The file is ignored, which is why the tests can pass nullptr for it.
        seen_->acceptedAt = offset;
        seen_->acceptedEnd = end;
        seen_->position = offset;
    }
    std::int64_t position() const override { return seen_->position; }
    void setEnd(std::int64_t end) override { seen_->ends.push_back(end); }
    void cancel() override {
        // The bytes handed over while stopping are added on the first cancel alone; a repeated
        // cancel would otherwise count them twice.
        if (!seen_->cancelled) {
            seen_->position += seen_->handedOnCancel;
        }
        seen_->cancelled = true;
    }

private:
    std::shared_ptr<Seen> seen_;
};

// Records requests and hands out transfers without doing any I/O. The event callback is dropped,
// so no event arrives by itself and the tests call the ledger directly.
class SeenTransport final : public RillvaneEngine::HTTPTransport {
public:
    std::unique_ptr<RillvaneEngine::Transfer> start(const RillvaneEngine::TransferRequest& request,
                                                    std::function<void(RillvaneEngine::TransferEvent)>) override {
        requests.push_back(request);
        // One entry is pushed here for each request, so both vectors share their indexes and
        // seen.back() belongs to the transfer started last.
        seen.push_back(std::make_shared<Seen>());
        return std::make_unique<SeenTransfer>(seen.back());
    }
    void setSpeedLimit(std::optional<std::int64_t>) override {}

    std::vector<RillvaneEngine::TransferRequest> requests;
    std::vector<std::shared_ptr<Seen>> seen;
};

class Ports final : public PieceLedger::Ports {
public:
    RillvaneEngine::HTTPTransport& transport() override { return http; }
    // Tokens count up from 1, and `token` stays at the last one handed out, which is how a test
    // learns the token of the transfer it has just started.
    std::int64_t nextToken() override { return ++token; }
    RillvaneEngine::ServerConnections& servers() override { return counts; }
    void connectionFreed(const RillvaneEngine::ServerConnections::Server& server) override { freed.push_back(server); }

    SeenTransport http;
    std::int64_t token = 0;
    RillvaneEngine::ServerConnections counts;
    // One entry per call, duplicates kept, so the length shows how many connections were given
    // back.
    std::vector<RillvaneEngine::ServerConnections::Server> freed;
};

// A resumable record with fixed values. Its URL's host has to match `server` below, because the
// tests look up connection counts under that name.
RillvaneCore::DownloadRecord record(PieceList pieces, std::optional<std::int64_t> size) {
    RillvaneCore::DownloadRecord made(1, *System::Url::parse("https://example.com/file.iso"),
                                      System::Url::file("/tmp/downloads", true), nullopt,
                                      System::Date(std::chrono::seconds(1700000000)));
    made.pieces = std::move(pieces);
    made.size = size;
    made.resumable = true;
    return made;
}

const RillvaneEngine::ServerConnections::Server server = std::string("example.com");

// A ledger over a download of 300 bytes in three pieces.
struct Fixture {
    // By default the first piece is complete and the other two are empty, so starts under 100 and
    // 200 have bytes left to fetch.
    explicit Fixture(PieceList pieces = {{0, 100, 100}, {100, 200, 0}, {200, 300, 0}},
                     std::optional<std::int64_t> size = 300)
        : download(record(std::move(pieces), size)), ledger(download, ports) {}

    // Starts a piece transfer under `key`; its seen state.
    std::shared_ptr<Seen> start(std::int64_t key) {
        // Events are swallowed by an empty callback. The seen state can be read right after this
        // call because the ledger asks the transport for the transfer before start() returns.
        ledger.start(key, false, {.url = download.record().url, .label = "piece"}, [](auto&&...) {});
        return ports.http.seen.back();
    }

    // The order of these members matters: the ledger is built from the other two, so it must come
    // after them, and it is then also destroyed before them.
    Ports ports;
    RillvaneEngine::Download download;
    PieceLedger ledger;
};

// The expected count is offset + bytes - piece start, held to the piece's length. Accepted at 130
// with 10 bytes, piece 100 to 200 has 130 + 10 - 100 = 40 done; 500 bytes from 100 stop at 100.
TEST(PieceLedger, CountsWhatAnAcceptedTransferWroteFromTheOffsetItWasAcceptedAt) {
    struct Case {
        std::string name;
        std::int64_t saved;                 // the piece's done before
        std::optional<std::int64_t> offset; // absent: not accepted
        std::int64_t bytes;                 // the event's running count
        std::int64_t done;
        bool grew;
    };
    for (const Case& c : std::vector<Case>{
             {"from the piece's start", 0, 100, 40, 40, true},
             {"from past its saved bytes", 30, 130, 10, 40, true},
             {"no further than the saved bytes", 30, 130, 0, 30, false},
             {"past its end is the piece complete", 0, 100, 500, 100, true},
             {"not accepted counts nothing", 20, nullopt, 40, 20, false},
         }) {
        SCOPED_TRACE(c.name);
        Fixture f({{0, 100, 100}, {100, 200, c.saved}});
        auto seen = f.start(100);
        if (c.offset) {
            f.ledger.accept(100, nullptr, *c.offset, 200);
            EXPECT_EQ(seen->acceptedAt, c.offset);
            EXPECT_EQ(seen->acceptedEnd, 200);
        }
        // The return value says whether the piece's count went up, not whether the event was
        // understood: zero new bytes after 30 saved ones give false.
        EXPECT_EQ(f.ledger.recordProgress(100, c.bytes), c.grew);
        EXPECT_EQ(f.download.record().pieces[1], (Piece{100, 200, c.done}));
        EXPECT_EQ(f.ledger.accepted(), c.offset ? 1 : 0);
    }
}

TEST(PieceLedger, FoldsLiveBytesInAndSavesThemWhenItStopsItsTransfers) {
    struct Case {
        std::string name;
        bool keepingWritten; // dropped after a full disk instead of stopped
        PieceList saved;
    };
    // The transfer under 100 has written 50 bytes and hands 5 more to the file as it stops; the one under 200 was
    // never accepted.
    for (const Case& c : std::vector<Case>{
             {"stopped, with what it hands the file", false, {{0, 100, 100}, {100, 200, 55}, {200, 300, 0}}},
             {"after a full disk, only what it wrote", true, {{0, 100, 100}, {100, 200, 50}, {200, 300, 0}}},
         }) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto writing = f.start(100);
        auto waiting = f.start(200);
        f.ledger.accept(100, nullptr, 100, 200);
        writing->position = 150;
        writing->handedOnCancel = 5;
        waiting->position = 290; // not accepted: not counted, however far it claims to be
        // The 100 bytes of the finished piece plus the 50 between offset 100 and position 150. The
        // waiting transfer adds nothing.
        EXPECT_EQ(f.ledger.liveBytes(), 150);
        EXPECT_EQ(PieceLedger::livePieces(f.download.record().pieces, f.ledger.transfers()),
                  (PieceList{{0, 100, 100}, {100, 200, 50}, {200, 300, 0}}));
        EXPECT_EQ(f.download.record().pieces[1].done, 0) << "live bytes leave the record alone";
        EXPECT_EQ(f.ports.counts.count(server), 2);

        // Stopping takes the position after cancel, 155, and saves 55. After a full disk the count
        // has to be the one from before cancel, 50, although cancel still moves the position to
        // 155.
        c.keepingWritten ? f.ledger.dropKeepingWritten() : f.ledger.stopAll();
        EXPECT_EQ(f.download.record().pieces, c.saved);
        EXPECT_TRUE(writing->cancelled);
        EXPECT_TRUE(waiting->cancelled);
        EXPECT_TRUE(f.ledger.transfers().empty());
        EXPECT_EQ(f.ports.counts.count(server), 0);
        // Both connections are reported as freed, the transfer that was never accepted included,
        // since it held a place on the server too.
        EXPECT_EQ(f.ports.freed, (std::vector{server, server}));
    }
}

// The expected answer comes from calling the planner directly with the reached byte of the table,
// so this checks what the ledger passes on and not how the planner chooses its cut.
TEST(PieceLedger, AsksThePlannerWithHowFarEachTransferHasReached) {
    struct Case {
        std::string name;
        std::int64_t saved;                 // the running piece's done
        std::optional<std::int64_t> offset; // absent: not accepted
        std::int64_t position;
        std::int64_t reached; // what the planner is told for the piece
    };
    const std::int64_t mebibyte = 1 << 20;
    const std::int64_t size = 4 * mebibyte;
    const std::int64_t minimum = 1024;
    for (const Case& c : std::vector<Case>{
             {"an accepted transfer by its position", 0, 0, mebibyte, mebibyte},
             {"a transfer not accepted by its piece's next byte", 4096, nullopt, 3 * mebibyte, 4096},
         }) {
        SCOPED_TRACE(c.name);
        // One piece over all 4 MiB with a minimum of 1024 bytes leaves the planner nothing to
        // offer but a split of the running piece.
        Fixture f({{0, size, c.saved}}, size);
        auto seen = f.start(0);
        if (c.offset) {
            f.ledger.accept(0, nullptr, *c.offset, size);
        }
        seen->position = c.position;
        const auto expected = Planner::nextWork(f.download.record().pieces, {{0, c.reached}}, minimum);
        const auto work = f.ledger.nextWork(minimum);
        // The steps below use work->at as a cut, which makes sense for a split alone, so any other
        // kind of work ends the test here.
        ASSERT_TRUE(expected && expected->kind == Planner::Work::Kind::split);
        EXPECT_EQ(work, expected);

        ASSERT_TRUE(f.ledger.split(*work));
        EXPECT_EQ(seen->ends, std::vector{work->at}) << "the running transfer stops at the cut";
        // The first half keeps its saved count and not the live position: splitting does not fold
        // running bytes into the record. The new half starts empty.
        EXPECT_EQ(f.download.record().pieces, (PieceList{{0, work->at, c.saved}, {work->at, size, 0}}));
        const auto request = f.ledger.pieceRequest(work->at);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->from, work->at);
        // Piece ends are exclusive while a request's last byte is inclusive, hence the size minus
        // one.
        EXPECT_EQ(request->to, size - 1);
    }
}

TEST(PieceLedger, KnowsAReplacedTransferByItsToken) {
    Fixture f;
    f.start(100);
    const std::int64_t first = f.ports.token;
    // A second start under the same key replaces the first transfer. From then on the key alone
    // cannot tell the two apart; the token can.
    auto replacing = f.start(100);
    const std::int64_t second = f.ports.token;
    EXPECT_EQ(f.ledger.connections(), 1);
    EXPECT_EQ(f.ports.counts.count(server), 1) << "a replaced transfer is counted once";
    EXPECT_EQ(f.ledger.keyOf(first, 100), nullopt) << "the replaced one's late events find nothing";
    EXPECT_EQ(f.ledger.keyOf(second, 100), 100);
    EXPECT_TRUE(f.ledger.awaits(100, second));
    EXPECT_FALSE(f.ledger.awaits(100, first));

    // Taking over the whole file from byte 0, it is found under 0 by its token, its events still filed under 100.
    f.download.edit().size = nullopt;
    EXPECT_EQ(f.ledger.wholeFrom(100), second);
    EXPECT_EQ(f.ledger.keyOf(second, 100), 0);
    EXPECT_EQ(f.download.record().pieces, (PieceList{{0, nullopt, 0}}));
    // The transfer is moved to its new key and keeps running, since its answer is the body that
    // becomes the file.
    EXPECT_FALSE(replacing->cancelled);
}

// Closing compares the piece's done with its end: 60 of 100 is early, a full piece is complete or
// more depending on the others, and 50 matches no piece's start. An open piece takes its done, 70,
// as the size.
TEST(PieceLedger, ClosesAPieceWhoseTransferEnded) {
    struct Case {
        std::string name;
        PieceList pieces;
        std::int64_t start;
        PieceLedger::Closed closed;
        std::optional<std::int64_t> size; // the record's afterwards
    };
    for (const Case& c : std::vector<Case>{
             {"short of its end", {{0, 100, 100}, {100, 200, 60}}, 100, PieceLedger::Closed::early, 200},
             {"the last one", {{0, 100, 100}, {100, 200, 100}}, 100, PieceLedger::Closed::complete, 200},
             {"with others left", {{0, 100, 100}, {100, 200, 0}}, 0, PieceLedger::Closed::more, 200},
             {"of open size learns it", {{0, nullopt, 70}}, 0, PieceLedger::Closed::complete, 70},
             {"that is gone", {{0, 100, 100}, {100, 200, 100}}, 50, PieceLedger::Closed::unknown, 200},
         }) {
        SCOPED_TRACE(c.name);
        // The size is taken from the last piece's end, so it is absent for the open piece and 200
        // for the rest.
        Fixture f(c.pieces, c.pieces.back().end);
        EXPECT_EQ(f.ledger.close(c.start), c.closed);
        EXPECT_EQ(f.download.record().size, c.size);
    }
}

TEST(PieceLedger, TrimsItsYoungestTransfers) {
    Fixture f({{0, 100, 0}, {100, 200, 0}, {200, 300, 0}});
    // The starting order deliberately differs from the order of the keys, so trimming by offset
    // instead of by age would keep the wrong transfer.
    auto oldest = f.start(200);
    auto middle = f.start(0);
    auto youngest = f.start(100);
    f.ledger.accept(100, nullptr, 100, 200);
    youngest->position = 130;
    // Leaves one transfer, the oldest. The youngest had reached 130 in a piece starting at 100, so
    // 30 bytes must be folded in before it goes.
    f.ledger.trimTo(1);
    EXPECT_FALSE(oldest->cancelled);
    EXPECT_TRUE(middle->cancelled);
    EXPECT_TRUE(youngest->cancelled);
    EXPECT_EQ(f.ledger.transfers().size(), 1u);
    EXPECT_TRUE(f.ledger.transfers().contains(200));
    EXPECT_EQ(f.download.record().pieces[1].done, 30) << "a trimmed transfer's bytes are kept";
}

} // namespace
