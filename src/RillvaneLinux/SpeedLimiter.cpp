/*
 * Guards one shared token bucket with a mutex, so a limit can change while transfers draw on it.
 */
#include "RillvaneLinux/SpeedLimiter.h"

#include <algorithm>
#include <chrono>

namespace RillvaneLinux {

void SpeedLimiter::setLimit(std::optional<std::int64_t> bytesPerSecond) {
    std::lock_guard lock(mutex_);
    if (!bytesPerSecond) {
        bucket_.reset();
        return;
    }
    const double limit = static_cast<double>(*bytesPerSecond);
    // A limit of 1,000,000 allows a burst of 250,000; for 100,000 a quarter is 25,000, so 65,536
    // applies.
    bucket_.emplace(std::max(1.0, limit), std::max(65536.0, limit / 4));
}

double SpeedLimiter::wait(std::int64_t after) {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard lock(mutex_);
    return bucket_ ? bucket_->take(after, now) : 0;
}

} // namespace RillvaneLinux
