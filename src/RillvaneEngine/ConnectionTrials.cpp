/*
 * Decides, from the figures it is handed, whether a download should try more connections, keep
 * them or go back. The trial holds the state between calls: the target, the rates before the last
 * raise and the open window. adapt() opens and closes no connections itself; it returns a step
 * that asks the caller to fill or trim, with a line for the log. The other methods change the
 * target or discard measurements when conditions change between samples.
 */
#include "RillvaneEngine/ConnectionTrials.h"

#include "System/ByteCount.h"

#include <algorithm>
#include <cmath>

namespace RillvaneEngine {

namespace {

// A rate written as a file size, truncated to whole bytes.
std::string size(double bytesPerSecond) {
    const double limited = std::clamp(bytesPerSecond, -9.0e18, 9.0e18);
    return System::ByteCount::file(static_cast<std::int64_t>(std::isnan(limited) ? 0 : limited));
}

std::string label(std::int64_t id) {
    return "download " + std::to_string(id);
}

// Growing from the target as it stands, with no figures.
void growAfresh(ConnectionTrial& trial) {
    trial.growing = true;
    trial.previousTarget.reset();
    trial.lastRate.reset();
    trial.lastTotalRate.reset();
    trial.window.reset();
}

} // namespace

void ConnectionTrial::restart(int starting, int cap) {
    target = std::min(cap, starting);
    growAfresh(*this);
}

void ConnectionTrial::remeasure(bool regrow) {
    if (regrow || growing) {
        growAfresh(*this);
    }
}

// The target is raised to `starting` if below it, then held to `connections`: a target of 4 with 8
// and 6 becomes 6. A raise resumes growing but keeps the earlier rates, dropping only the window.
void ConnectionTrial::retune(int starting, int connections, bool raised) {
    target = std::min(std::max(target, starting), connections);
    if (raised) {
        growing = true;
        window.reset();
    }
}

void ConnectionTrial::lead() {
    growAfresh(*this);
}

// The target can only fall here, and growing stays off until another call turns it on.
void ConnectionTrial::yield(int starting) {
    target = std::min(target, starting);
    growing = false;
    window.reset();
}

TrialStep ConnectionTrial::adapt(const TrialSample& sample, double shortest, double gain) {
    if (!growing || !sample.resumable || sample.retryPending || sample.otherPrioritized) {
        return {};
    }
    const int cap = sample.cap;
    if (target >= cap && !previousTarget) {
        growing = false;
        return {};
    }
    const int need = std::min(target, cap);
    if (sample.connections < need) {
        growing = false; // no more work to hand out, or the per-server limit was reached
        return {};
    }
    // Asked after the checks above, so that a download with nothing left to try settles even while
    // another has the turn.
    if (sample.otherMeasuring) {
        return {}; // that one keeps the turn
    }
    // From here on each return carries the turn, also while the window is still waiting or
    // running.
    TrialStep step{.takesTurn = true};

    if (sample.accepted < need) {
        window.reset(); // a window only runs while every connection it measures has been accepted
        return step;
    }
    if (!window) {
        window = MeasuringWindow{.time = sample.at, .bytes = sample.bytes, .total = sample.received};
        return step;
    }
    const double elapsed = sample.at - window->time;
    if (elapsed < shortest) {
        return step;
    }
    const double rate = static_cast<double>(sample.bytes - window->bytes) / elapsed;
    const double totalRate = static_cast<double>(sample.received - window->total) / elapsed;
    window.reset();

    if (trialOpen()) {
        const double othersNow = totalRate - rate;
        const double othersBefore = *lastTotalRate - *lastRate;
        const bool othersCount = othersBefore > 0.05 * *lastTotalRate;
        // A download put first may take the others' speed: only its own gain counts.
        const bool tookSpeed = !sample.prioritized && othersCount && othersNow < (1 - gain) * othersBefore;
        // With a gain of 0.1 and 4 MB/s before, 4.3 MB/s falls short of the 4.4 needed, so the
        // raise is undone and growing ends.
        if (rate < (1 + gain) * *lastRate || tookSpeed) {
            std::string others;
            if (othersCount) {
                others = ", the others " + size(othersNow) + "/s against " + size(othersBefore) + "/s";
            }
            step.line = label(sample.id) + ": " + std::to_string(target) + " connections " +
                        (tookSpeed ? "took speed from the other downloads " : "weren't faster ") + "(" + size(rate) +
                        "/s against " + size(*lastRate) + "/s with " + std::to_string(*previousTarget) + others +
                        "); back to " + std::to_string(*previousTarget);
            step.action = TrialStep::Action::trim;
            growing = false;
            target = *previousTarget;
            return step;
        }
    }
    // A raise that paid off ends here at the cap, with the larger target kept.
    if (target >= cap) {
        growing = false;
        return step;
    }
    // These become the figures the next window is judged against, so they are stored together with
    // the target they were measured at, before it is doubled.
    lastRate = rate;
    lastTotalRate = totalRate;
    previousTarget = target;
    target = static_cast<int>(std::min<std::int64_t>(2 * static_cast<std::int64_t>(target), cap));
    step.line = label(sample.id) + ": " + std::to_string(*previousTarget) + " connections at " + size(rate) +
                "/s; trying " + std::to_string(target);
    step.action = TrialStep::Action::fill;
    return step;
}

} // namespace RillvaneEngine
