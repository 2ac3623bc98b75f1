/*
 * Checks what a download reports about itself: its fresh live state, live pieces, speed, log
 * labels and time left. The tests that fold pieces build a `Transfers` map by hand with `run()`,
 * so position and accepted offset are plain inputs and no network or file is involved. That map
 * stays outside the `Download`, and `livePieces()` joins it with the record's saved pieces. The
 * speed and time-left tests instead change the record through `edit()` between two calls of its
 * job's `measure()`, with the seconds passed in by hand.
 */
#include "RillvaneEngine/Download.h"

#include "RillvaneEngine/PieceLedger.h"
#include "support/Engine/LiveState.h"
#include "support/PiecePrinters.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using RillvaneEngine::Download;
using RillvaneEngine::PieceLedger;
using std::nullopt;

// A transfer standing at a given position.
class StandingTransfer final : public RillvaneEngine::Transfer {
public:
    explicit StandingTransfer(std::int64_t position) : position_(position) {}
    // The overrides that would change a transfer do nothing, so `position()` keeps returning the
    // constructor's value.
    void accept(std::shared_ptr<RillvaneEngine::PieceFile>, std::int64_t, std::optional<std::int64_t>) override {}
    std::int64_t position() const override { return position_; }
    void setEnd(std::int64_t) override {}
    void cancel() override {}

private:
    std::int64_t position_;
};

// Address, folder and date are fixed, so two calls with the same id and pieces give equal records.
// The first test compares a download's record with a second call and relies on this.
DownloadRecord record(std::int64_t id, PieceList pieces = {}) {
    DownloadRecord made(id, *System::Url::parse("https://example.com/file.iso"),
                        System::Url::file("/tmp/downloads", true), nullopt,
                        System::Date(std::chrono::seconds(1700000000)));
    made.pieces = std::move(pieces);
    return made;
}

// Files a transfer under `key`; accepted at `offset` when one is given.
void run(PieceLedger::Transfers& transfers, std::int64_t key, std::int64_t position, std::optional<std::int64_t> offset,
         bool isProbe = false) {
    // Shared by all tests in the process, so no two transfers made here carry the same token.
    static std::int64_t token = 1;
    PieceLedger::RunningTransfer running(std::make_unique<StandingTransfer>(position), token++, isProbe);
    running.offset = offset;
    transfers.emplace(key, std::move(running));
}

// The live pieces of a download's record with these transfers running, as its job folds them.
PieceList livePieces(const Download& download, const PieceLedger::Transfers& transfers) {
    return RillvaneEngine::PieceLedger::livePieces(download.record().pieces, transfers);
}

TEST(Download, StartsWithItsRecordAndFreshLiveState) {
    Download download(record(7));
    EXPECT_EQ(download.id(), 7);
    EXPECT_EQ(download.record(), record(7));
    EXPECT_EQ(download.secondsLeft(), nullopt);
    const TestSupport::LiveState live = TestSupport::liveState(download);
    EXPECT_TRUE(live.transfers.empty());
    EXPECT_EQ(live.file, nullptr);
    EXPECT_FALSE(live.retryPending);
    EXPECT_EQ(live.failures, 0);
    EXPECT_EQ(live.connectionCap, std::numeric_limits<int>::max());
    EXPECT_EQ(live.target, 2);
    EXPECT_EQ(live.previousTarget, nullopt);
    EXPECT_TRUE(live.growing);
    EXPECT_EQ(live.lastRate, nullopt);
    EXPECT_EQ(live.lastTotalRate, nullopt);
    EXPECT_EQ(live.window, nullopt);
    EXPECT_EQ(live.lastLive, nullopt);
    EXPECT_FALSE(live.allowedOnLimitedNetwork);
    EXPECT_EQ(download.speed(), 0);
}

TEST(Download, WithOnlyItsProbeHasOneConnectionAndNoPieces) {
    Download download(record(1));
    PieceLedger::Transfers transfers;
    run(transfers, 0, 0, nullopt, true);
    EXPECT_EQ(transfers.size(), 1u);
    EXPECT_TRUE(livePieces(download, transfers).empty());
    // The probe sits only in the local map, which the download never sees.
    EXPECT_EQ(download.connections(), 0) << "a download's own job has none";
}

TEST(Download, FoldsAcceptedTransfersIntoItsLivePieces) {
    struct Case {
        std::string name;
        Piece saved;
        std::int64_t position;
        std::optional<std::int64_t> offset; // absent: not accepted yet
        std::int64_t live;
    };
    // The live count is the position less the piece's start, not less the offset: 150 - 100 = 50
    // in the first case, where 150 - 110 would give 40. It never drops below the saved count (130
    // - 100 = 30 stays 60) nor passes the piece's length (500 - 100 = 400 becomes 100).
    for (const Case& c : std::vector<Case>{
             {"ahead of the saved count", {100, 200, 10}, 150, 110, 50},
             {"behind the saved count keeps it", {100, 200, 60}, 130, 110, 60},
             {"past the end shows the piece complete", {100, 200, 10}, 500, 110, 100},
             {"an open-ended piece has no upper limit", {100, nullopt, 0}, 5000, 100, 4900},
             {"not accepted yet stays as saved", {100, 200, 10}, 190, nullopt, 10},
             {"a position before the start gives at least 0", {100, 200, 0}, 20, 100, 0},
             {"a hostile position saturates",
              {0, nullopt, 5},
              std::numeric_limits<std::int64_t>::max(),
              0,
              std::numeric_limits<std::int64_t>::max()},
         }) {
        SCOPED_TRACE(c.name);
        // In the last case both pieces start at 0, so the transfer's key fits the first one too;
        // that piece is already full and must still come out as 100 of 100.
        Download download(record(3, {{0, 100, 100}, c.saved}));
        PieceLedger::Transfers transfers;
        run(transfers, c.saved.start, c.position, c.offset);
        PieceList live = livePieces(download, transfers);
        ASSERT_EQ(live.size(), 2u);
        EXPECT_EQ(live[0], (Piece{0, 100, 100}));
        EXPECT_EQ(live[1], (Piece{c.saved.start, c.saved.end, c.live}));
        EXPECT_EQ(download.record().pieces[1], c.saved) << "the record is left as it was";
        EXPECT_EQ(transfers.size(), 1u);
    }
}

TEST(Download, LeavesPiecesWithoutATransferAsSaved) {
    PieceList pieces = {{0, 100, 40}, {100, 200, 0}, {200, 300, 7}};
    Download download(record(4, pieces));
    PieceLedger::Transfers transfers;
    // Only the middle piece starts at 100, and it shows 180 - 100 = 80 bytes.
    run(transfers, 100, 180, 100);
    run(transfers, 250, 290, 250); // filed under no piece's start: it shows nowhere
    EXPECT_EQ(livePieces(download, transfers), (PieceList{{0, 100, 40}, {100, 200, 80}, {200, 300, 7}}));
    EXPECT_EQ(download.livePieces(), pieces) << "without transfers, as saved";
    EXPECT_EQ(transfers.size(), 2u);
}

TEST(Download, HasASpeedOnlyWhileDownloading) {
    // Measured by its job as the ticker does: a million bytes in a second.
    Download download(record(5, {{0, 2'000'000, 0}}));
    download.job().measure(0);
    download.edit().pieces[0].done = 1'000'000;
    download.job().measure(1);
    // With a measured rate of zero, the zero speeds expected below would prove nothing.
    ASSERT_GT(download.job().bytesPerSecond(), 0);
    for (const DownloadState& state :
         {DownloadState::queued(), DownloadState::starting(), DownloadState::paused(),
          DownloadState::waiting(DownloadState::Wait::retrying), DownloadState::verifying(), DownloadState::finishing(),
          DownloadState::finished(), DownloadState::failed("No.")}) {
        download.edit().state = state;
        EXPECT_EQ(download.speed(), 0) << DownloadState::name(state.which());
    }
    // No new measurement is taken, so the state alone decides whether the rate shows.
    download.edit().state = DownloadState::downloading();
    EXPECT_EQ(download.speed(), download.job().bytesPerSecond());
}

TEST(Download, NamesItsPiecesForTheLog) {
    Download download(record(7, {{0, 10, 0}, {10, 20, 0}, {20, 30, 0}}));
    // The argument is a piece's start, and the label gives its place in the list counted from 1. A
    // value that is no piece's start, such as 15, or a record without pieces gives piece 1.
    EXPECT_EQ(download.pieceLabel(0), "download 7, piece 1");
    EXPECT_EQ(download.pieceLabel(20), "download 7, piece 3");
    EXPECT_EQ(download.pieceLabel(15), "download 7, piece 1");
    EXPECT_EQ(Download(record(9)).pieceLabel(0), "download 9, piece 1");
}

TEST(Download, KeepsTheTimeLeftTheTickerSets) {
    // Past the meter's settling time, so that there is an estimate.
    Download download(record(2, {{0, 10'000'000, 0}}));
    // The size gives the bytes still to come: 10,000,000 - 4,000,000 done = 6,000,000, the figure
    // handed to the separate meter below.
    download.edit().size = 10'000'000;
    download.job().measure(0);
    download.edit().pieces[0].done = 4'000'000;
    download.job().measure(4);
    // A second meter fed the same two samples supplies the expected value, so the test does not
    // depend on the estimate's formula.
    RillvaneCore::SpeedMeter meter;
    meter.add(0, 0);
    meter.add(4'000'000, 4);
    // Without this check, two absent estimates would compare equal and the test would pass
    // emptily.
    ASSERT_TRUE(meter.secondsLeft(6'000'000, 4).has_value());
    EXPECT_EQ(std::as_const(download).secondsLeft(), meter.secondsLeft(6'000'000, 4));
}

} // namespace
