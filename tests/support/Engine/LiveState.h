/*
 * Gathers the values spread over a download, its job, its ledger and its connection trial into one
 * flat struct, so that checks read plain fields. A caller takes it afresh after each step: the
 * copied values stay as they were when it was taken, while the references follow the download.
 */
#pragma once

#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/PieceLedger.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace TestSupport {

// A download's live state by name, as a const download shows it: its record, its open file and its job's read-only
// state. The references name the download's own, valid while it stands; the rest are copies.
struct LiveState {
    // The reference members have no default, so whoever builds one by hand must name a record, the
    // transfers and a file pointer that outlive it. They also make the struct impossible to assign
    // to; take a new one instead.
    const RillvaneCore::DownloadRecord& record;
    std::optional<double> secondsLeft;
    const RillvaneEngine::PieceLedger::Transfers& transfers;
    const std::shared_ptr<RillvaneEngine::PieceFile>& file;
    bool retryPending = false;
    int failures = 0;
    int connectionCap = RillvaneEngine::DownloadJob::noCap;
    int target = 0;
    std::optional<int> previousTarget = {};
    bool growing = false;
    std::optional<double> lastRate = {};
    std::optional<double> lastTotalRate = {};
    std::optional<RillvaneEngine::MeasuringWindow> window = {};
    std::optional<std::int64_t> lastLive = {};
    bool allowedOnLimitedNetwork = false;
    RillvaneEngine::DownloadJob::Step step = RillvaneEngine::DownloadJob::Step::idle;
};

// Reads through const accessors only. The initializers must stay in the order the fields are
// declared, as C++ requires of designated ones, so a new field goes at the same place in both
// lists.
inline LiveState liveState(const RillvaneEngine::Download& download) {
    const RillvaneEngine::DownloadJob& job = download.job();
    const RillvaneEngine::ConnectionTrial& trial = job.trial();
    return LiveState{.record = download.record(),
                     .secondsLeft = download.secondsLeft(),
                     .transfers = job.ledger().transfers(),
                     .file = download.openFile(),
                     .retryPending = job.retryPending(),
                     .failures = job.failures(),
                     .connectionCap = job.connectionCap(),
                     .target = trial.target,
                     .previousTarget = trial.previousTarget,
                     .growing = trial.growing,
                     .lastRate = trial.lastRate,
                     .lastTotalRate = trial.lastTotalRate,
                     .window = trial.window,
                     .lastLive = job.lastLive(),
                     .allowedOnLimitedNetwork = download.allowedOnLimitedNetwork(),
                     .step = job.step()};
}

} // namespace TestSupport
