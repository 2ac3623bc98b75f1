/*
 * Keeps pending work in a map sorted by due time and then by a running sequence number, and runs
 * it on the caller's thread when the test asks. `advance`, `runPending` and `runUntilIdle` differ
 * only in how far they let `runNext` go and where they leave the clock. Cancelling sets a flag
 * shared with the entry, which stays in the map until its turn comes, so the queries skip flagged
 * entries.
 */
#include "support/Engine/ManualScheduler.h"

#include <cmath>

namespace TestSupport {
namespace {

// Shares the flag with the queued entry, so cancelling after the work ran does no harm, and
// dropping the handle does not cancel.
class Handle final : public RillvaneEngine::Cancellable {
public:
    explicit Handle(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() override { *cancelled_ = true; }

private:
    std::shared_ptr<bool> cancelled_;
};

} // namespace

std::unique_ptr<RillvaneEngine::Cancellable> ManualScheduler::after(double seconds, std::function<void()> work) {
    // Recorded before clamping, so a test sees the delay as it was asked for.
    delays_.push_back(seconds);
    // Written as a negation because NaN fails every comparison and must land here too.
    if (!(seconds > 0)) {
        seconds = 0;
    }
    auto cancelled = std::make_shared<bool>(false);
    queue_.emplace(Key{now_ + seconds, sequence_++}, Entry{std::move(work), cancelled});
    return std::make_unique<Handle>(std::move(cancelled));
}

std::unique_ptr<RillvaneEngine::Cancellable> ManualScheduler::atTurnEnd(std::function<void()> work) {
    delays_.push_back(0);
    auto cancelled = std::make_shared<bool>(false);
    queue_.emplace(Key{now_, sequence_++}, Entry{std::move(work), cancelled, true});
    return std::make_unique<Handle>(std::move(cancelled));
}

void ManualScheduler::endTurn() {
    // Taken out of the queue before any of it runs: turn-end work queued meanwhile waits for the
    // next turn.
    std::vector<Entry> due;
    for (auto entry = queue_.begin(); entry != queue_.end();) {
        if (entry->second.turnEnd && entry->first.first <= now_) {
            due.push_back(std::move(entry->second));
            entry = queue_.erase(entry);
        } else {
            ++entry;
        }
    }
    for (Entry& entry : due) {
        // Checked only now, since work earlier in this batch may have cancelled it.
        if (!*entry.cancelled) {
            entry.work();
        }
    }
}

void ManualScheduler::post(std::function<void()> work) {
    queue_.emplace(Key{now_, sequence_++}, Entry{std::move(work), std::make_shared<bool>(false)});
}

bool ManualScheduler::runNext(double until) {
    while (!queue_.empty()) {
        auto first = queue_.begin();
        if (first->first.first > until) {
            return false;
        }
        // Moved out and erased before running, so the work may itself queue more.
        Entry entry = std::move(first->second);
        double due = first->first.first;
        queue_.erase(first);
        // Cancelled work is dropped without moving the clock to its due time.
        if (*entry.cancelled) {
            continue;
        }
        now_ = std::max(now_, due);
        entry.work();
        return true;
    }
    return false;
}

// From 1000, `advance(5)` with work due at 1002 that asks for more after 1 second runs them at
// 1002 and 1003, then leaves the clock at 1005.
void ManualScheduler::advance(double seconds) {
    double target = now_ + (seconds > 0 ? seconds : 0);
    while (runNext(target)) {
    }
    now_ = target;
}

void ManualScheduler::runPending() {
    while (runNext(now_)) {
    }
}

// The bound is fixed at the start. From 1000 with work due at 1010 and 5000, the default limit
// runs the first, returns 10 and leaves the second pending, the clock at 1010.
double ManualScheduler::runUntilIdle(double limit) {
    double started = now_;
    while (runNext(started + limit)) {
    }
    return now_ - started;
}

std::size_t ManualScheduler::pendingCount() const {
    std::size_t count = 0;
    for (const auto& [key, entry] : queue_) {
        count += *entry.cancelled ? 0 : 1;
    }
    return count;
}

std::optional<double> ManualScheduler::nextDue() const {
    for (const auto& [key, entry] : queue_) {
        if (!*entry.cancelled) {
            return key.first;
        }
    }
    return std::nullopt;
}

std::vector<double> ManualScheduler::pendingDueTimes() const {
    std::vector<double> times;
    for (const auto& [key, entry] : queue_) {
        if (!*entry.cancelled) {
            times.push_back(key.first);
        }
    }
    return times;
}

} // namespace TestSupport
