/*
 * Checks the pauses a SpeedLimiter asks for. wait() takes a byte count and returns the seconds to
 * pause; the bytes come out of a bucket that starts full and refills at the limit, so under a
 * limit it is what goes past the bucket that costs time.
 */
#include "RillvaneLinux/SpeedLimiter.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

using RillvaneLinux::SpeedLimiter;

TEST(SpeedLimiter, WithoutALimitNeverAsksForAPause) {
    SpeedLimiter limiter;
    EXPECT_EQ(limiter.wait(1'000'000'000), 0);
    limiter.setLimit(100'000);
    limiter.setLimit(std::nullopt);
    EXPECT_EQ(limiter.wait(1'000'000'000), 0);
}

TEST(SpeedLimiter, StartsWithAFullBurstThenPausesForTheDebt) {
    struct Case {
        std::int64_t limit;
        std::int64_t burst;
        double rate;
    };
    // The bursts here agree with the larger of 65,536 bytes and a quarter of the limit: 1,000,000
    // gives 250,000, while 100,000 would give 25,000 and so stays at 65,536.
    for (const Case& c : std::vector<Case>{
             {100'000, 65'536, 100'000},
             {1'000'000, 250'000, 1'000'000},
             {16'000, 65'536, 16'000},
             {0, 65'536, 1}, // no rate below one byte a second
         }) {
        SCOPED_TRACE(c.limit);
        SpeedLimiter limiter;
        limiter.setLimit(c.limit);
        EXPECT_EQ(limiter.wait(c.burst), 0) << "the burst is covered";
        // One second's worth past the burst is a pause of about a second (less what refilled meanwhile).
        const double pause = limiter.wait(static_cast<std::int64_t>(c.rate));
        EXPECT_GT(pause, 0.95);
        EXPECT_LE(pause, 1.0);

        SpeedLimiter fresh;
        fresh.setLimit(c.limit);
        EXPECT_GT(fresh.wait(c.burst + 1), 0) << "the burst is no bigger";
    }
}

TEST(SpeedLimiter, ReapplyingALimitStartsWithAFullBucketAgain) {
    SpeedLimiter limiter;
    limiter.setLimit(100'000);
    // The debt is 300,000 - 65,536 = 234,464 bytes, about 2.3 seconds at 100,000 a second. Setting
    // the limit again, even to the same value, drops it.
    EXPECT_GT(limiter.wait(300'000), 2.0);
    limiter.setLimit(100'000);
    EXPECT_EQ(limiter.wait(65'536), 0);
}

} // namespace
