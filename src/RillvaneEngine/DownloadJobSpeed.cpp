/*
 * Samples a download's byte count for its growth, speed and time left, and carries out what the
 * connection trial decides. The trial only returns a step; acting on it is left to `fill` and
 * `trim`. `retune` and `yieldTo` update the trial first, then adjust the job.
 */
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/JobContext.h"
#include "RillvaneEngine/Log.h"

#include <algorithm>

// What a download's job measures at each tick, and its share of the connection trials.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using Case = RillvaneCore::DownloadState::Case;

DownloadJob::Measured DownloadJob::measure(double now) {
    const DownloadRecord& record = this->record();
    const std::int64_t live = ledger_.liveBytes();
    // The first call has no earlier reading and gives 0. So does a falling count: 500 then 300
    // gives 0, and the next growth counts from 300.
    const std::int64_t grown = std::max<std::int64_t>(live - lastLive_.value_or(live), 0);
    lastLive_ = live;
    meter_.add(live, now);
    // No estimate without a known size; bytes beyond that size leave 0 to go, not a negative rest.
    secondsLeft_ = record.size ? meter_.secondsLeft(std::max<std::int64_t>(*record.size - live, 0), now) : std::nullopt;
    return {.live = live, .grown = grown};
}

bool DownloadJob::mayStillGrow() const {
    const DownloadRecord& record = this->record();
    return record.state.which() == Case::downloading && trial_.growing && record.resumable && !retryPending();
}

bool DownloadJob::adapt(std::int64_t live, double at, std::int64_t received, bool otherPrioritized,
                        bool otherMeasuring) {
    const DownloadRecord& record = this->record();
    // The lower limit wins: 8 configured connections and a `connectionCap_` of 3 give a cap of 3.
    const TrialSample sample{
        .id = record.id,
        .at = at,
        .bytes = live,
        .received = received,
        .cap = std::min(context().config().connections, connectionCap_),
        .connections = ledger_.connections(),
        .accepted = ledger_.accepted(),
        .resumable = record.resumable,
        .retryPending = retryPending(),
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
    // Passed on whatever the action was, even `none`.
    return step.takesTurn;
}

void DownloadJob::retune(bool grew) {
    trial_.retune(context().tunables().startingConnections, context().config().connections, grew);
    // Both run whichever way the limit moved; `grew` only reaches the trial.
    trim();
    fill();
}

void DownloadJob::yieldTo() {
    trial_.yield(context().tunables().startingConnections);
    trim();
}

} // namespace RillvaneEngine
