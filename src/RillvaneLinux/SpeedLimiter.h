#pragma once

#include "RillvaneCore/Speed.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace RillvaneLinux {

// The one speed limit of all transfers together: a token bucket that every transfer takes its bytes from.
class SpeedLimiter final {
public:
    SpeedLimiter() = default;
    SpeedLimiter(const SpeedLimiter&) = delete;
    SpeedLimiter& operator=(const SpeedLimiter&) = delete;

    // Replaces the bucket with a full one for this many bytes per second (a burst of a quarter second, at least
    // 64 KiB); absent: no limit.
    void setLimit(std::optional<std::int64_t> bytesPerSecond);
    // Takes `after` bytes just received and returns the seconds the caller should pause before reading more; 0 with
    // no limit or while the bucket covers them. Safe from any thread.
    double wait(std::int64_t after);

private:
    std::mutex mutex_;
    std::optional<RillvaneCore::TokenBucket> bucket_;
};

} // namespace RillvaneLinux
