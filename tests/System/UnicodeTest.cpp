#include "System/Unicode.h"

#include <gtest/gtest.h>

namespace Unicode = System::Unicode;

TEST(UnicodeTest, LowerCasesWithTheFullRootMapping) {
    EXPECT_EQ(Unicode::lower("ABC.ZIP"), "abc.zip");
    EXPECT_EQ(Unicode::lower("ÄÖÜ"), "äöü");
    EXPECT_EQ(Unicode::lower("İ"), "i\xCC\x87");   // dotted capital I keeps its dot
    EXPECT_EQ(Unicode::lower("ＡＢＣ"), "ａｂｃ"); // full-width letters
    EXPECT_EQ(Unicode::lower("a\xFF"
                             "B"),
              "a\xEF\xBF\xBD"
              "b"); // invalid byte becomes U+FFFD
}

TEST(UnicodeTest, SplitsUserPerceivedCharacters) {
    auto parts = Unicode::graphemes("e\xCC\x81x👍🏽🇩🇪");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "e\xCC\x81");
    EXPECT_EQ(parts[1], "x");
    EXPECT_EQ(parts[2], "👍🏽");
    EXPECT_EQ(parts[3], "🇩🇪");
    EXPECT_TRUE(Unicode::graphemes("").empty());
    EXPECT_EQ(Unicode::graphemes("\xFF\xFE"
                                 "a")
                  .size(),
              3u);
    std::string withNul("a\0b", 3);
    EXPECT_EQ(Unicode::graphemes(withNul).size(), 3u);
}

TEST(UnicodeTest, CategoriesAndSpaces) {
    EXPECT_EQ(Unicode::generalCategory(U'A'), "Lu");
    EXPECT_EQ(Unicode::generalCategory(U'\u00A0'), "Zs");
    EXPECT_EQ(Unicode::generalCategory(U'\n'), "Cc");
    EXPECT_EQ(Unicode::generalCategory(U'\u200B'), "Cf");
    EXPECT_EQ(Unicode::generalCategory(U'\uE000'), "Co");
    EXPECT_TRUE(Unicode::isSpaceSeparator(U'\u3000'));
    EXPECT_FALSE(Unicode::isSpaceSeparator(U'\t'));
    EXPECT_TRUE(Unicode::isWhiteSpace(U'\u2028'));
    EXPECT_EQ(Unicode::trimSpaces("\t\u00A0 a b \u3000"), "a b");
    EXPECT_EQ(Unicode::trimSpaces("\na\n"), "\na\n");
    EXPECT_EQ(Unicode::trimWhiteSpace("\n a \r\n"), "a");
    EXPECT_EQ(Unicode::trimSpaces("   "), "");
}

TEST(UnicodeTest, CodePointsAndValidity) {
    EXPECT_TRUE(Unicode::isValidUtf8("héllo"));
    EXPECT_FALSE(Unicode::isValidUtf8("\xC3"));
    EXPECT_FALSE(Unicode::isValidUtf8("\xED\xA0\x80")); // a surrogate
    EXPECT_EQ(Unicode::codePoints("aé"), U"aé");
    EXPECT_EQ(Unicode::utf8(U"aé👍"), "aé👍");
}
