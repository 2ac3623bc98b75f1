/*
 * Computes smoothed speeds, retry delays and the pauses that hold a transfer to a rate. SpeedMeter
 * and TokenBucket carry state between calls and expect times in rising order; Backoff keeps none.
 */
#include "RillvaneCore/Speed.h"

#include <algorithm>
#include <cmath>

namespace RillvaneCore {

void SpeedMeter::add(std::int64_t total, double at) {
    if (!lastTime_) {
        started_ = at;
    } else if (const double elapsed = at - *lastTime_; elapsed > 0) {
        // In doubles, so totals far apart cannot overflow; a total that went down counts as no progress.
        const double sample = std::max(static_cast<double>(total) - static_cast<double>(lastTotal_), 0.0) / elapsed;
        // Zero stands for no speed yet, so the first real sample is taken whole.
        if (smoothed_ == 0) {
            smoothed_ = sample;
        } else {
            // With a half-life of 3, a sample of 200 after 3 seconds moves a speed of 100 to 150.
            const double weight = 1 - std::exp2(-elapsed / halfLife);
            smoothed_ += (sample - smoothed_) * weight;
        }
    }
    lastTime_ = at;
    lastTotal_ = total;
}

std::optional<double> SpeedMeter::secondsLeft(std::int64_t remaining, double at) const {
    if (!started_ || !(at - *started_ >= settle) || !(smoothed_ > 1)) {
        return std::nullopt;
    }
    return static_cast<double>(remaining) / smoothed_;
}

double Backoff::delay(int attempt, double random) const {
    const int n = attempt >= 2 ? attempt : 1;
    double capped = std::ldexp(base, n - 1);
    // With base 2 and limit 60, attempt 4 gives 16 and attempt 6 gives 64, cut to 60.
    if (!(capped < limit)) {
        capped = limit;
    }
    const double factor = random <= 0 ? 0.5 : 0.5 + 0.5 * std::min(random, 1.0);
    return factor * capped;
}

TokenBucket::TokenBucket(double rate, std::optional<double> burst)
    : rate(std::max(1.0, rate)), burst(burst ? *burst : std::max(65536.0, rate / 4)), tokens_(this->burst) {}

double TokenBucket::take(std::int64_t bytes, double at) {
    double available = tokens_;
    if (last_) {
        available = std::min(tokens_ + (at - *last_) * rate, burst);
    }
    last_ = at;
    tokens_ = available - static_cast<double>(bytes);
    // At rate 1000, taking 2500 from 500 tokens leaves -2000, a pause of 2 seconds.
    return tokens_ >= 0 ? 0 : -tokens_ / rate;
}

} // namespace RillvaneCore
