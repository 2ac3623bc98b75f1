/*
 * Checks that numbers are read only when the whole text is one and fits, and that reading and
 * writing use a decimal point whatever the process locale. Bad text gives an absent result, so the
 * calls need no exception handling.
 */
#include "System/Numbers.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>

using System::Numbers::parseDouble;
using System::Numbers::parseInt64;

TEST(NumbersTest, ReadsWholeTextAsADouble) {
    EXPECT_EQ(parseDouble("120"), 120.0);
    EXPECT_EQ(parseDouble("1.5e2"), 150.0);
    EXPECT_EQ(parseDouble("0x10"), 16.0);
    EXPECT_EQ(parseDouble("-3.25"), -3.25);
    EXPECT_TRUE(std::isinf(*parseDouble("inf")));
    EXPECT_TRUE(std::isnan(*parseDouble("nan")));
    // 1e999 is too large and 1e-400 too small for a double; both are refused, although "inf"
    // written out is accepted.
    for (const char* bad : {"", "12abc", "1,5", "1e999", "1e-400", " "}) {
        EXPECT_FALSE(parseDouble(bad)) << bad;
    }
    // The length of 3 keeps the NUL and the 2 in the text. The literal is split because "\02"
    // would be read as one octal escape.
    EXPECT_FALSE(parseDouble(std::string("1\0"
                                         "2",
                                         3)));
}

TEST(NumbersTest, IgnoresTheProcessLocale) {
    // Where this locale is not installed, setlocale returns null and changes nothing, so the check
    // then runs in the locale already set.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(parseDouble("1.5"), 1.5);
    if (previous) {
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST(NumbersTest, ReadsIntegers) {
    EXPECT_EQ(parseInt64("0"), 0);
    EXPECT_EQ(parseInt64("-42"), -42);
    EXPECT_EQ(parseInt64("+7"), 7);
    EXPECT_EQ(parseInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseInt64("-9223372036854775808"), INT64_MIN);
    for (const char* bad : {"", "-", "9223372036854775808", "1.0", " 1", "1 ", "0x1"}) {
        EXPECT_FALSE(parseInt64(bad)) << bad;
    }
}

TEST(NumbersTest, WritesFixedDecimalsInTheCLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(System::Numbers::fixed(2.5, 1), "2.5");
    EXPECT_EQ(System::Numbers::fixed(2.449, 1), "2.4");
    EXPECT_EQ(System::Numbers::fixed(-0.04, 1), "-0.0");
    EXPECT_EQ(System::Numbers::fixed(3.0, 0), "3");
    // A negative count of decimals is treated as none.
    EXPECT_EQ(System::Numbers::fixed(1.0, -5), "1");
    EXPECT_EQ(System::Numbers::fixed(INFINITY, 1), "inf");
    EXPECT_EQ(System::Numbers::fixed(NAN, 1), "nan");
    // The largest double has 309 digits before the point, so a small fixed buffer could not hold
    // this text.
    EXPECT_EQ(System::Numbers::fixed(1.7976931348623157e308, 17).size(), 309u + 1 + 17);
    if (previous) {
        std::setlocale(LC_NUMERIC, "C");
    }
}
