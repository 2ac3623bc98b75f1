#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/JobContext.h"
#include "RillvaneEngine/Log.h"
#include "System/Numbers.h"

#include <algorithm>
#include <limits>

// What a download's job measures at each tick, its share of the connection trials, and its live bytes.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using Case = RillvaneCore::DownloadState::Case;

std::int64_t DownloadJob::liveDone(const Piece& piece, const Transfers& transfers) {
    auto running = transfers.find(piece.start);
    if (running == transfers.end() || !running->second.offset || !running->second.transfer) {
        return piece.done;
    }
    // Widened so that a hostile position or start cannot overflow the difference.
    const __int128 written = static_cast<__int128>(running->second.transfer->position()) - piece.start;
    Piece live = piece;
    live.setDone(static_cast<std::int64_t>(
        std::clamp<__int128>(std::max<__int128>(written, piece.done), 0, std::numeric_limits<std::int64_t>::max())));
    return live.done;
}

PieceList DownloadJob::livePieces(const PieceList& saved, const Transfers& transfers) {
    std::vector<Piece> pieces;
    pieces.reserve(saved.size());
    for (const Piece& piece : saved) {
        Piece live = piece;
        live.done = liveDone(piece, transfers);
        pieces.push_back(live);
    }
    return PieceList(std::move(pieces));
}

std::int64_t DownloadJob::liveBytes() const {
    // Summed as PieceList::doneBytes sums, without making the list: this runs at every tick.
    std::int64_t total = 0;
    for (const Piece& piece : record().pieces) {
        total = System::Numbers::saturatingAdd(total, liveDone(piece, transfers_));
    }
    return total;
}

DownloadJob::Measured DownloadJob::measure(double now) {
    const DownloadRecord& record = this->record();
    const std::int64_t live = liveBytes();
    const std::int64_t grown = std::max<std::int64_t>(live - lastLive_.value_or(live), 0);
    lastLive_ = live;
    meter_.add(live, now);
    secondsLeft_ = record.size ? meter_.secondsLeft(std::max<std::int64_t>(*record.size - live, 0), now) : std::nullopt;
    return {.live = live, .grown = grown};
}

bool DownloadJob::mayStillGrow() const {
    const DownloadRecord& record = this->record();
    return record.state.which() == Case::downloading && trial_.growing && record.resumable && !retry_;
}

bool DownloadJob::adapt(std::int64_t live, double at, std::int64_t received, bool otherPrioritized,
                        bool otherMeasuring) {
    const DownloadRecord& record = this->record();
    const TrialSample sample{
        .id = record.id,
        .at = at,
        .bytes = live,
        .received = received,
        .cap = std::min(context().config().connections, connectionCap_),
        .connections = connections(),
        .accepted = static_cast<int>(
            std::ranges::count_if(transfers_, [](const auto& entry) { return entry.second.offset.has_value(); })),
        .resumable = record.resumable,
        .retryPending = retry_ != nullptr,
        .prioritized = record.prioritized == true,
        .otherPrioritized = otherPrioritized,
        .otherMeasuring = otherMeasuring,
    };
    const TrialStep step = trial_.adapt(sample, context().tunables().adaptWindow, context().tunables().adaptGain);
    if (step.line) {
        Log::transfers()([&] { return *step.line; });
    }
    switch (step.action) {
    case TrialStep::Action::none:
        break;
    case TrialStep::Action::fill:
        fill();
        break;
    case TrialStep::Action::trim:
        trim();
        break;
    }
    return step.takesTurn;
}

void DownloadJob::retune(bool grew) {
    trial_.retune(context().tunables().startingConnections, context().config().connections, grew);
    trim();
    fill();
}

void DownloadJob::yieldTo() {
    trial_.yield(context().tunables().startingConnections);
    trim();
}

} // namespace RillvaneEngine
