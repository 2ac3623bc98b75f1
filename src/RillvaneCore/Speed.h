#pragma once

#include <cstdint>
#include <optional>

// Small timing values: the caller passes the time (seconds on one steady clock) and any random number, so none of
// them reads a clock or a random source.
namespace RillvaneCore {

// Smooths a download's speed from its running byte total and estimates the time left.
class SpeedMeter {
public:
    double halfLife = 3; // seconds after which a sample has lost half its weight
    double settle = 3;   // seconds after the first sample before the time left is estimated

    // Records the byte total done so far at time `at`. The first sample only starts the meter.
    void add(std::int64_t total, double at);
    // The smoothed speed; 0 until two samples lie apart in time.
    double bytesPerSecond() const { return smoothed_; }
    // Seconds until `remaining` bytes are done; absent while the meter settles or the speed is 1 byte/s or less.
    std::optional<double> secondsLeft(std::int64_t remaining, double at) const;
    // Back to a new meter, the tunables included.
    void reset() { *this = SpeedMeter(); }

private:
    std::optional<double> lastTime_;
    std::int64_t lastTotal_ = 0;
    std::optional<double> started_;
    double smoothed_ = 0;
};

// The delay before a retry: doubling from `base` per attempt, capped at `limit`, jittered to 50 … 100 %.
struct Backoff {
    double base = 0;
    double limit = 0;

    // `attempt` is the number of failures so far (below 1 counts as the first); `random` is in [0, 1).
    double delay(int attempt, double random) const;
};

// Limits a byte rate. Bytes are always granted; going below zero is a debt that later refills pay off first.
class TokenBucket {
public:
    double rate;  // bytes per second, at least 1
    double burst; // the most tokens the bucket holds

    // The default burst is 65536 bytes, or a quarter second's worth at rates above 262144 bytes/s.
    explicit TokenBucket(double rate, std::optional<double> burst = std::nullopt);

    // Takes `bytes` just received at time `at`; returns the seconds to pause before reading more, 0 for none.
    double take(std::int64_t bytes, double at);

private:
    double tokens_;
    std::optional<double> last_;
};

} // namespace RillvaneCore
