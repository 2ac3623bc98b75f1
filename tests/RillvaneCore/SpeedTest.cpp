#include "RillvaneCore/Speed.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace RillvaneCore {
namespace {

constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

// A meter whose smoothed speed is 1,000,000 bytes/s after samples at 100 s and 102 s.
SpeedMeter meterAtOneMillion() {
    SpeedMeter meter;
    meter.add(0, 100);
    meter.add(2'000'000, 102);
    return meter;
}

TEST(SpeedMeterTest, FirstSampleOnlyStarts) {
    SpeedMeter meter;
    meter.add(5'000'000, 100);
    EXPECT_EQ(meter.bytesPerSecond(), 0);
    EXPECT_EQ(meter.secondsLeft(1'000, 1'000), std::nullopt);
}

TEST(SpeedMeterTest, FirstRateIsTakenWhole) {
    EXPECT_EQ(meterAtOneMillion().bytesPerSecond(), 1'000'000);
}

TEST(SpeedMeterTest, Smooths) {
    struct Case {
        double elapsed;
        std::int64_t bytes;
        double speed;
    };
    const std::vector<Case> cases = {
        {3, 6'000'000, 1'500'000},  // one half-life: half way to 2,000,000
        {6, 12'000'000, 1'750'000}, // two half-lives: three quarters of the way
        {3, 0, 500'000},            // no progress pulls the speed down
        {3, -4'000'000, 500'000},   // a total that went down counts as no progress
        {1e9, 0, 0},                // long enough ago, the old speed is forgotten
    };
    for (const auto& c : cases) {
        SpeedMeter meter = meterAtOneMillion();
        meter.add(2'000'000 + c.bytes, 102 + c.elapsed);
        EXPECT_NEAR(meter.bytesPerSecond(), c.speed, 1e-6) << c.elapsed << " s, " << c.bytes << " bytes";
    }
}

TEST(SpeedMeterTest, SamplesNotLaterOnlyMoveTheReference) {
    for (double at : {102.0, 101.0, 50.0}) {
        SpeedMeter meter = meterAtOneMillion();
        meter.add(9'000'000, at);
        EXPECT_EQ(meter.bytesPerSecond(), 1'000'000) << at;
        // Measured from the new reference this is 1,000,000 bytes/s again; from the old one it would be far more.
        meter.add(9'000'000 + static_cast<std::int64_t>((103 - at) * 1'000'000), 103);
        EXPECT_NEAR(meter.bytesPerSecond(), 1'000'000, 1e-6) << at;
    }
}

TEST(SpeedMeterTest, AZeroSpeedTakesTheNextRateWhole) {
    SpeedMeter meter;
    meter.add(0, 0);
    meter.add(0, 1);
    EXPECT_EQ(meter.bytesPerSecond(), 0);
    meter.add(300, 2);
    EXPECT_EQ(meter.bytesPerSecond(), 300);
}

TEST(SpeedMeterTest, ExtremeTotalsStayFinite) {
    SpeedMeter meter;
    meter.add(int64Min, 0);
    meter.add(int64Max, 1);
    EXPECT_TRUE(std::isfinite(meter.bytesPerSecond()));
    EXPECT_GT(meter.bytesPerSecond(), 1e19);
    meter.add(int64Min, 2);
    EXPECT_GE(meter.bytesPerSecond(), 0);
}

TEST(SpeedMeterTest, SecondsLeft) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, double>> samples;
        std::int64_t remaining;
        double at;
        std::optional<double> seconds;
    };
    const std::vector<Case> cases = {
        {"no sample", {}, 10, 100, std::nullopt},
        {"settling", {{0, 0}, {4'000'000, 2}}, 10'000'000, 2.999, std::nullopt},
        {"settled", {{0, 0}, {4'000'000, 2}}, 10'000'000, 3, 5},
        {"with a fraction", {{0, 0}, {4'000'000, 2}}, 3'000'000, 10, 1.5},
        {"nothing left", {{0, 0}, {4'000'000, 2}}, 0, 10, 0},
        {"one byte per second", {{0, 0}, {10, 10}}, 100, 20, std::nullopt},
        {"just over one byte per second", {{0, 0}, {11, 10}}, 11, 20, 10},
        {"no speed yet", {{0, 0}}, 100, 20, std::nullopt},
    };
    for (const auto& c : cases) {
        SpeedMeter meter;
        for (auto [total, at] : c.samples) {
            meter.add(total, at);
        }
        const auto seconds = meter.secondsLeft(c.remaining, c.at);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.name;
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-9) << c.name;
        }
    }
}

TEST(SpeedMeterTest, SettleAndHalfLifeAreTunable) {
    SpeedMeter meter;
    meter.settle = 0;
    meter.halfLife = 1;
    meter.add(0, 0);
    meter.add(1'000, 1);
    meter.add(4'000, 2); // a sample of 3,000 one half-life later
    EXPECT_NEAR(meter.bytesPerSecond(), 2'000, 1e-9);
    EXPECT_NEAR(*meter.secondsLeft(1'000, 2), 0.5, 1e-12);
}

TEST(SpeedMeterTest, ResetEmptiesEverything) {
    SpeedMeter meter = meterAtOneMillion();
    meter.halfLife = 10;
    meter.settle = 0;
    meter.reset();
    EXPECT_EQ(meter.halfLife, 3);
    EXPECT_EQ(meter.settle, 3);
    EXPECT_EQ(meter.bytesPerSecond(), 0);
    EXPECT_EQ(meter.secondsLeft(1'000, 1'000), std::nullopt);
    // The next sample starts the meter again instead of measuring against the old total.
    meter.add(50'000'000, 200);
    EXPECT_EQ(meter.bytesPerSecond(), 0);
    EXPECT_EQ(meter.secondsLeft(1'000, 202), std::nullopt);
    meter.add(52'000'000, 202);
    EXPECT_EQ(meter.bytesPerSecond(), 1'000'000);
    EXPECT_EQ(meter.secondsLeft(1'000'000, 202.5), std::nullopt);
    EXPECT_EQ(meter.secondsLeft(1'000'000, 203), 1);
}

TEST(BackoffTest, Delays) {
    struct Case {
        int attempt;
        double random;
        double delay;
    };
    const std::vector<Case> cases = {
        {0, 0, 0.5},
        {1, 0, 0.5},
        {-5, 0, 0.5},
        {std::numeric_limits<int>::min(), 0.5, 0.75},
        {1, 0.5, 0.75},
        {2, 0, 1},
        {3, 0, 2},
        {4, 0.5, 6},
        {5, 0, 8},
        {6, 0, 16},
        {7, 0, 30},
        {7, 1, 60}, // 64 is capped at 60
        {3, 0.999, 3.998},
        {100, 1, 60},
        {1'100, 1, 60}, // 2^1099 is infinite
        {std::numeric_limits<int>::max(), 0, 30},
        {3, 1, 4},
        {3, 7, 4}, // above 1 counts as 1
        {3, -3, 2},
        {3, -0.0, 2},
    };
    const Backoff backoff{.base = 1, .limit = 60};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(backoff.delay(c.attempt, c.random), c.delay)
            << "attempt " << c.attempt << ", random " << c.random;
    }
    EXPECT_LT(backoff.delay(3, 0.999'999), 4);
}

TEST(BackoffTest, OtherBases) {
    EXPECT_DOUBLE_EQ((Backoff{.base = 0.25, .limit = 1}.delay(2, 1)), 0.5);
    EXPECT_DOUBLE_EQ((Backoff{.base = 0.25, .limit = 1}.delay(10, 1)), 1);
    EXPECT_DOUBLE_EQ((Backoff{.base = 0, .limit = 60}.delay(5'000, 1)), 0); // no infinity times zero
    EXPECT_DOUBLE_EQ((Backoff{.base = 5, .limit = 2}.delay(1, 1)), 2);
}

TEST(TokenBucketTest, Construction) {
    struct Case {
        double rate;
        std::optional<double> burst;
        double madeRate;
        double madeBurst;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt, 1, 65'536},
        {-5, std::nullopt, 1, 65'536},
        {0.5, std::nullopt, 1, 65'536},
        {262'144, std::nullopt, 262'144, 65'536},
        {1'000'000, std::nullopt, 1'000'000, 250'000},
        {1'000'000, 10, 1'000'000, 10},
        {1'000'000, 0, 1'000'000, 0},
        {1'000'000, -100, 1'000'000, -100},
    };
    for (const auto& c : cases) {
        const TokenBucket bucket(c.rate, c.burst);
        EXPECT_EQ(bucket.rate, c.madeRate) << c.rate;
        EXPECT_EQ(bucket.burst, c.madeBurst) << c.rate;
    }
}

TEST(TokenBucketTest, TakesAndRepaysDebt) {
    TokenBucket bucket(1'000'000);
    EXPECT_EQ(bucket.take(100'000, 10), 0);
    EXPECT_DOUBLE_EQ(bucket.take(200'000, 10), 0.05); // a debt of 50,000 bytes
    EXPECT_NEAR(bucket.take(0, 10.05), 0, 1e-9);
    EXPECT_NEAR(bucket.take(100'000, 10.05), 0.1, 1e-9);
}

TEST(TokenBucketTest, StartsFullAndNeverRefillsBeyondBurst) {
    TokenBucket bucket(1'000, 5'000);
    EXPECT_EQ(bucket.take(5'000, 0), 0);
    EXPECT_EQ(bucket.take(0, 1e6), 0);                // a long idle time...
    EXPECT_DOUBLE_EQ(bucket.take(6'000, 1e6), 1);     // ...refills only up to the burst
    EXPECT_DOUBLE_EQ(bucket.take(0, 1e6 + 0.5), 0.5); // half the debt is paid off
    EXPECT_DOUBLE_EQ(bucket.take(2'000, 1e6 + 1), 2); // the debt comes first
}

TEST(TokenBucketTest, ANegativeBurstAlwaysWaits) {
    TokenBucket bucket(100, -100);
    EXPECT_DOUBLE_EQ(bucket.take(0, 0), 1);
    EXPECT_DOUBLE_EQ(bucket.take(0, 100), 1);
}

} // namespace
} // namespace RillvaneCore
