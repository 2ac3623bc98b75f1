/*
 * Checks case folding and case-blind comparison that touch the ASCII letters alone. Accented
 * letters differing in case stay different, so UTF-8 text passes through byte for byte.
 */
#include "System/Ascii.h"

#include <gtest/gtest.h>

namespace {

namespace Ascii = System::Ascii;

TEST(AsciiTest, ChangesTheCaseOfAsciiLettersOnly) {
    struct Case {
        std::string text;
        std::string lowered;
    };
    // The last case gives its length of 3 because the text holds a zero byte, which would
    // otherwise end it after the A.
    const Case cases[] = {
        {"Content-Length", "content-length"},
        {"HTTPS://Example.COM", "https://example.com"},
        {"@[`{", "@[`{"},                   // the neighbours of the letter ranges
        {"\u00C0B\u0130", "\u00C0b\u0130"}, // other letters keep their bytes, so a UTF-8 sequence stays whole
        {std::string("A\0\xFF", 3), std::string("a\0\xFF", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ascii::lower(c.text), c.lowered) << c.text;
    }
    EXPECT_EQ(Ascii::lower(U'Q'), U'q');
    EXPECT_EQ(Ascii::lower(U'\u00C0'), U'\u00C0');
}

TEST(AsciiTest, ComparesIgnoringAsciiCase) {
    EXPECT_TRUE(Ascii::equalIgnoringCase("Location", "lOCATION"));
    EXPECT_FALSE(Ascii::equalIgnoringCase("Location", "Locations"));
    EXPECT_FALSE(Ascii::equalIgnoringCase("\u00C0", "\u00E0"));
    EXPECT_TRUE(Ascii::startsWithIgnoringCase("BYTES 0-9/10", "bytes "));
    // The second argument is the prefix; a text shorter than it can't match.
    EXPECT_FALSE(Ascii::startsWithIgnoringCase("byte", "bytes"));
    EXPECT_TRUE(Ascii::startsWithIgnoringCase("", ""));
}

} // namespace
