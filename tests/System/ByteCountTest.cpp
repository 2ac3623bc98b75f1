/*
 * Checks how a byte count becomes text in steps of 1000, with rounding, sign and the ends of the
 * 64-bit range.
 */
#include "System/ByteCount.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Case {
    std::int64_t bytes;
    std::string text;
};

TEST(ByteCount, WritesFileSizesInDecimalUnits) {
    // Kilobytes have no decimals, megabytes up to one, larger units up to two, and trailing zeros
    // go. Rounding can move a value up a unit: 999,500 would be 1000 kB and is written as 1 MB.
    const std::vector<Case> cases{
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 kB"},
        {1499, "1 kB"},
        {1500, "2 kB"},
        {999'499, "999 kB"},
        {999'500, "1 MB"},
        {1'000'000, "1 MB"},
        {1'048'576, "1 MB"},
        {1'050'000, "1.1 MB"},
        {2'097'152, "2.1 MB"},
        {15'500'000, "15.5 MB"},
        {999'950'000, "1 GB"},
        {2'000'000'000, "2 GB"},
        {2'340'000'000, "2.34 GB"},
        {2'500'000'000, "2.5 GB"},
        {1'005'000'000'000, "1.01 TB"},
        {-5, "-5 bytes"},
        {-1'500'000, "-1.5 MB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(System::ByteCount::file(c.bytes), c.text) << c.bytes;
    }
}

} // namespace
