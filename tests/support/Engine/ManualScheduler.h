#pragma once

#include "RillvaneEngine/Ports.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace TestSupport {

// A scheduler whose clock moves only when the test says so. Delayed work runs in order of due time, work due at
// the same time in the order it was asked for. The other doubles deliver their callbacks through it (queued at
// now + 0), so nothing reaches the engine from inside one of its own port calls.
// Steps that are binary fractions of a second (0.5, 0.125) keep the clock's times exact.
class ManualScheduler final : public RillvaneEngine::Scheduler {
public:
    explicit ManualScheduler(double start = 1000) : now_(start) {}

    double now() const override { return now_; }
    // A negative or NaN delay counts as 0.
    std::unique_ptr<RillvaneEngine::Cancellable> after(double seconds, std::function<void()> work) override;

    // Queued as work after 0 seconds is; `endTurn` runs it at once.
    std::unique_ptr<RillvaneEngine::Cancellable> atTurnEnd(std::function<void()> work) override;
    // Ends the current turn as the event loop would once a call returns: runs the pending turn-end work now, and
    // nothing else.
    void endTurn();

    // Queues work at now + 0, for the other doubles.
    void post(std::function<void()> work);

    // Moves the clock forward by `seconds`, running every piece of work that falls due on the way (work queued
    // meanwhile included) with the clock at its due time; the clock ends at the target.
    void advance(double seconds);
    // Runs everything due now, including work that it queues for now.
    void runPending();
    // Runs the pending work in order, the clock jumping to each due time, until nothing is pending or the next work
    // lies more than `limit` seconds after the start; returns the seconds that passed.
    double runUntilIdle(double limit = 3600);

    // Work not yet run and not cancelled.
    std::size_t pendingCount() const;
    std::optional<double> nextDue() const;
    // The due times of the pending work, in order.
    std::vector<double> pendingDueTimes() const;
    // Every delay asked for through `after`, in order.
    const std::vector<double>& delays() const { return delays_; }

private:
    struct Entry {
        std::function<void()> work;
        std::shared_ptr<bool> cancelled;
        bool turnEnd = false;
    };
    using Key = std::pair<double, std::uint64_t>;

    bool runNext(double until);

    double now_;
    std::uint64_t sequence_ = 0;
    std::map<Key, Entry> queue_;
    std::vector<double> delays_;
};

} // namespace TestSupport
