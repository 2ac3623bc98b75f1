#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneEngine/JobStep.h"
#include "RillvaneEngine/Ports.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

// What a download's job holds while it waits in a step: one object per step, made as the job enters the step and
// destroyed as it leaves it, so that what the step waited for goes with it. A timer it holds is cancelled; an answer
// it asked for finds the step gone, since the callback holds the step's life, not the job's (`DownloadJob::enter`).
namespace RillvaneEngine::JobWaits {

// A step that holds nothing but having been entered.
template <JobStep S> struct Bare { static constexpr JobStep step = S; };

// Work handed to the scheduler, cancelled when its handle goes (cancelling work that ran, or runs, does nothing).
class ScheduledWork {
public:
    ScheduledWork() = default;
    explicit ScheduledWork(std::unique_ptr<Cancellable> work) : work_(std::move(work)) {}
    ScheduledWork(ScheduledWork&& other) noexcept = default;
    ScheduledWork& operator=(ScheduledWork&& other) noexcept {
        if (this != &other) {
            cancel();
            work_ = std::move(other.work_);
        }
        return *this;
    }
    ScheduledWork(const ScheduledWork&) = delete;
    ScheduledWork& operator=(const ScheduledWork&) = delete;
    ~ScheduledWork() { cancel(); }

    bool pending() const { return work_ != nullptr; }
    void cancel() {
        if (auto work = std::move(work_)) {
            work->cancel();
        }
    }

private:
    std::unique_ptr<Cancellable> work_;
};

// A pending retry: the timer and when it fires.
struct RetryTimer {
    ScheduledWork timer;
    double due = 0;          // on the scheduler's clock
    bool wakes = false;      // a connection succeeding at the server since `stamp` fires it at once
    std::uint64_t stamp = 0; // the engine's stamp when it was set
};

// The probe's partial file: the list naming it saved and the free space checked, both in either order, then the
// file made, while the probe with `token` waits to let its body (answered with `status`) flow into it. `before` is
// the record as it stood before the answer, which a file that can't be made puts back.
struct MakingPartial {
    static constexpr JobStep step = JobStep::makingPartial;
    std::int64_t token = 0;
    int status = 0;
    RillvaneCore::DownloadRecord before;
    bool saved = false;
    // Checked, or nothing to check (no size): what it has still to write counts against the space others are
    // checked against.
    bool spaceChecked = false;
};

// The transfers into the open file. A back-off after one of them failed waits beside those still running, and
// passes to `Retrying` when the last of them fails.
struct Transferring {
    static constexpr JobStep step = JobStep::transferring;
    std::optional<RetryTimer> backOff;
};

// The list no longer saying the download resumes, then the file emptied, while the transfer with `token` waits to
// let the whole answer flow into it.
struct TakingWholeFile {
    static constexpr JobStep step = JobStep::takingWholeFile;
    std::int64_t token = 0;
};

// Every transfer failed: the timer that tries again. It ran once `timer` is no longer pending.
struct Retrying {
    static constexpr JobStep step = JobStep::retrying;
    RetryTimer timer;
};

using Idle = Bare<JobStep::idle>;
using Probing = Bare<JobStep::probing>;
using AwaitingServer = Bare<JobStep::awaitingServer>;
// The free space a full disk reports its failure with.
using AskingSpace = Bare<JobStep::askingSpace>;
using Verifying = Bare<JobStep::verifying>;
using Moving = Bare<JobStep::moving>;
using VerifyingInPlace = Bare<JobStep::verifyingInPlace>;
using Settling = Bare<JobStep::settling>;

// The alternatives stand in the order of `JobStep`: which one the job holds is its step.
using Wait = std::variant<Idle, Probing, AwaitingServer, MakingPartial, Transferring, TakingWholeFile, AskingSpace,
                          Retrying, Verifying, Moving, VerifyingInPlace, Settling>;

inline JobStep stepOf(const Wait& wait) {
    return static_cast<JobStep>(wait.index());
}

template <std::size_t... I> constexpr bool inStepOrder(std::index_sequence<I...> /*indices*/) {
    return ((std::variant_alternative_t<I, Wait>::step == static_cast<JobStep>(I)) && ...);
}
static_assert(std::variant_size_v<Wait> == static_cast<std::size_t>(JobSteps::count) &&
              inStepOrder(std::make_index_sequence<std::variant_size_v<Wait>>()));

} // namespace RillvaneEngine::JobWaits
