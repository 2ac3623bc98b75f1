/*
 * Checks the expansion of numbered series such as [1-3] in single words and in running text.
 * Expected links come from tables written out by hand and from a small recursive model that states
 * the rule directly and is compared with the real expansion on random words. The model recurses
 * once per series, so it serves for short words only; words with tens of thousands of series are
 * checked against results known in advance. Further tests cover the limit per word, the count
 * before that limit and the white space between words.
 */
#include "RillvaneCore/NumberedRange.h"

#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace RillvaneCore {
namespace {

using Links = std::vector<std::string>;
using std::string_literals::operator""s;

// Counts upwards with both ends included and no zero padding; a first above last gives an empty
// list.
Links numbered(const std::string& prefix, int first, int last, const std::string& suffix) {
    Links links;
    for (int n = first; n <= last; ++n) {
        links.push_back(prefix + std::to_string(n) + suffix);
    }
    return links;
}

// The nested definition, word by word: the first series, then the rest of the word expanded the same way.
Links nestedExpansion(const std::string& word) {
    // Nine digits at most keep the numbers within 999999999, so std::stol can't overflow even
    // where long has 32 bits. The pattern is static so that the recursion doesn't compile it again
    // on each call.
    static const std::regex pattern(R"(\[([0-9]{1,9})-([0-9]{1,9})\])");
    std::smatch match;
    if (!std::regex_search(word, match, pattern)) {
        return {word};
    }
    const long a = std::stol(match[1]);
    const long b = std::stol(match[2]);
    const std::string first = match[1];
    // Only the first number sets the padding, and only with a leading zero and another digit after
    // it: 03 gives width 2, a lone 0 gives none.
    const std::size_t width = first.size() >= 2 && first[0] == '0' ? first.size() : 0;
    // Expanded once and reused for each number. The tails are already cut at the limit, which
    // loses nothing, as one number can't use more than that.
    const Links tails = nestedExpansion(match.suffix());
    Links result;
    // The test for the end stands at the bottom of the loop, so b is included in both directions:
    // 3-1 gives 3, 2, 1, and 5-5 runs once.
    for (long n = a;; n += a <= b ? 1 : -1) {
        std::string label = std::to_string(n);
        // Compares before subtracting, as sizes are unsigned and 2 - 3 would wrap. For 098-101 the
        // width is 3: 98 becomes 098 and 101 stays.
        label.insert(0, width > label.size() ? width - label.size() : 0, '0');
        for (const std::string& tail : tails) {
            result.push_back(match.prefix().str() + label + tail);
            if (result.size() == NumberedRange::limit) {
                return result;
            }
        }
        if (n == b) {
            return result;
        }
    }
}

TEST(NumberedRangeTest, SameLinksAsTheNestedDefinition) {
    // Whole series are mixed with fragments that can join into new ones: "[1-", "42" and "]" make
    // [1-42].
    const std::vector<std::string> pieces{"[1-3]", "[03-1]", "[0-0]", "[7-12]", "[1-40]", "[005-5]", "[", "]",
                                          "-",     "0",      "42",    "x",      "[a-2]",  "[1-",     "/", "[2-1]"};
    // The fixed seed, used with plain remainders instead of a library distribution, gives the same
    // words on each platform, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string word;
        const int length = static_cast<int>(random() % 9);
        for (int i = 0; i < length; ++i) {
            word += pieces[random() % pieces.size()];
        }
        ASSERT_EQ(NumberedRange::expandWord(word), nestedExpansion(word)) << word;
    }
}

TEST(NumberedRangeTest, WordsExpandNumberByNumber) {
    struct Row {
        std::string word;
        Links expected;
    };
    Links parts;
    for (int n = 1; n <= 20; ++n) {
        parts.push_back(std::string("part") + (n < 10 ? "0" : "") + std::to_string(n) + ".zip");
    }
    // The rightmost series moves fastest: [1-2][2-1][5-5] gives 125, 115, 225, 215. In the NUL row
    // the expected texts are split in two because "\01" would be read as one octal escape.
    const std::vector<Row> rows{
        {"part[01-20].zip", parts},
        {"file[8-10].bin", {"file8.bin", "file9.bin", "file10.bin"}},
        {"file[08-10].bin", {"file08.bin", "file09.bin", "file10.bin"}},
        {"file[010-8]", {"file010", "file009", "file008"}},
        {"[0-3]", {"0", "1", "2", "3"}},
        {"[00-3]", {"00", "01", "02", "03"}},
        {"[1-03]", {"1", "2", "3"}},
        {"[3-1]", {"3", "2", "1"}},
        {"[098-101]", {"098", "099", "100", "101"}},
        {"[0099-0100]", {"0099", "0100"}},
        {"a[1-3]b[1-2]", {"a1b1", "a1b2", "a2b1", "a2b2", "a3b1", "a3b2"}},
        {"[1-2][2-1][5-5]", {"125", "115", "225", "215"}},
        {"[5-5]", {"5"}},
        {"[999999998-999999999]", {"999999998", "999999999"}},
        {"[000000001-2]", {"000000001", "000000002"}},
        {"https://example.com/img[1-2].png?size=[3-3]",
         {"https://example.com/img1.png?size=3", "https://example.com/img2.png?size=3"}},
        {"x[a-b]y[1-2]", {"x[a-b]y1", "x[a-b]y2"}},
        {"[[1-2]]", {"[1]", "[2]"}},
        {"[1-2][3-4", {"1[3-4", "2[3-4"}},
        {"caf\u00E9[1-2]\xFF", {"caf\u00E91\xFF", "caf\u00E92\xFF"}},
        {"nul\0[1-2]"s,
         {"nul\0"
          "1"s,
          "nul\0"
          "2"s}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NumberedRange::expandWord(row.word), row.expected) << row.word;
    }
}

TEST(NumberedRangeTest, MalformedSeriesLeaveTheWordAlone) {
    // A malformed series is no error: the word comes back as its only link, and the empty word
    // gives one empty link. Digits outside ASCII don't count, nor do numbers of ten digits.
    for (const char* word : {"plain",
                             "",
                             "[",
                             "[]",
                             "[1-]",
                             "[-2]",
                             "[1-2",
                             "1-2]",
                             "[1234567890-1]",
                             "[1-1234567890]",
                             "[ 1-2]",
                             "[1 -2]",
                             "[1- 2]",
                             "[1-2 ]",
                             "[+1-2]",
                             "[1--2]",
                             "[-1-2]",
                             "[1-+2]",
                             "[a-2]",
                             "[1-b]",
                             "[1_2]",
                             "(1-2)",
                             "[1.0-2]",
                             "[\u0661-\u0663]",
                             "[\uFF11-\uFF13]"}) {
        EXPECT_EQ(NumberedRange::expandWord(word), Links{word}) << word;
    }
}

TEST(NumberedRangeTest, OneWordGivesAtMostTheLimit) {
    EXPECT_EQ(NumberedRange::limit, 1000u);
    EXPECT_EQ(NumberedRange::expandWord("[1-2000]"), numbered("", 1, 1000, ""));
    // Counting down from 2000, the thousandth number is 2000 - 999 = 1001.
    EXPECT_EQ(NumberedRange::expandWord("[2000-1]").back(), "1001");
    EXPECT_EQ(NumberedRange::expandWord("[1-1000]").size(), 1000u);

    // Multiplying series stop at the thousandth link in number-by-number order.
    Links expected = numbered("a1b", 1, 500, "");
    // The a1 links take 500 of the 1000 places and the a2 links the rest, so a3 never appears.
    Links second = numbered("a2b", 1, 500, "");
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(NumberedRange::expandWord("a[1-3]b[1-500]"), expected);
    EXPECT_EQ(NumberedRange::expandWord("a[1-2]b[1-2000]"), numbered("a1b", 1, 1000, ""));
    EXPECT_EQ(NumberedRange::expandWord("[1-999999999]x[1-999999999]y[1-999999999]"), numbered("1x1y", 1, 1000, ""));
}

// How many links a word stands for before the limit, so that what was cut can be told.
TEST(NumberedRangeTest, CountsTheLinksAWordStandsFor) {
    EXPECT_EQ(NumberedRange::countWord("plain.zip"), 1);
    EXPECT_EQ(NumberedRange::countWord("part[01-20].zip"), 20);
    EXPECT_EQ(NumberedRange::countWord("[2000-1]"), 2000);
    EXPECT_EQ(NumberedRange::countWord("a[1-3]b[1-500]"), 1500);
    EXPECT_EQ(NumberedRange::countWord("[1-2]x[1-2"), 2); // the second is no series
    // The true product is near 10^27, too large for 64 bits, so the count stops at 2^62.
    EXPECT_EQ(NumberedRange::countWord("[1-999999999]x[1-999999999]y[1-999999999]"), std::int64_t{1} << 62);
}

TEST(NumberedRangeTest, WordsWithVeryManySeriesDoNotNest) {
    // Each "[1-1]" is a series of one number; a nested expansion would go this deep.
    std::string single;
    for (int i = 0; i < 100000; ++i) {
        single += "[1-1]";
    }
    EXPECT_EQ(NumberedRange::expandWord(single), Links{std::string(100000, '1')});

    std::string binary;
    // Stands for 2^20000 links, so the limit has to stop the work early; a full list could not be
    // built and trimmed.
    for (int i = 0; i < 20000; ++i) {
        binary += "[1-2]";
    }
    const Links links = NumberedRange::expandWord(binary);
    ASSERT_EQ(links.size(), 1000u);
    EXPECT_EQ(links.front(), std::string(20000, '1'));
    // The thousandth link counts 999 = 0b1111100111 in the last ten series.
    EXPECT_EQ(links.back(), std::string(19990, '1') + "2222211222");
}

TEST(NumberedRangeTest, TextsKeepTheirWhiteSpace) {
    struct Row {
        std::string text;
        std::string expected;
    };
    // A word's links are joined by line feeds, and the white space between words is copied as it
    // is, Unicode spaces included. The combining U+0301 isn't white space, so it stays in its word
    // and repeats with each link.
    const std::vector<Row> rows{
        {"no series here https://example.com/a.zip", "no series here https://example.com/a.zip"},
        {"", ""},
        {"a[1-2] b[3-4]", "a1\na2 b3\nb4"},
        {"see https://example.com/p[1-3].zip now",
         "see https://example.com/p1.zip\nhttps://example.com/p2.zip\nhttps://example.com/p3.zip now"},
        {"\tx[1-2]\r\ny[5-5]  ", "\tx1\nx2\r\ny5  "},
        {"x[1-2]\u00A0y[1-2]\u3000z", "x1\nx2\u00A0y1\ny2\u3000z"},
        {"[broken] [1-2", "[broken] [1-2"},
        {"\n\n[1-2]\n\n", "\n\n1\n2\n\n"},
        {"\xFF[1-2]\xFE", "\xFF"
                          "1\xFE\n\xFF"
                          "2\xFE"},
        {"a\0[1-2]"s, "a\0"
                      "1\na\0"
                      "2"s},
        {"[1-2]\u0301 x", "1\u0301\n2\u0301 x"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NumberedRange::expand(row.text), row.expected) << row.text;
    }
}

TEST(NumberedRangeTest, EveryWordHasItsOwnLimit) {
    const std::string text = "[1-1000] [1-1000] [1-1000]";
    const std::string out = NumberedRange::expand(text);
    // Starts at one, as n line feeds part n + 1 lines. Three words give 3 * 999 = 2997 line feeds.
    std::size_t lines = 1;
    for (char c : out) {
        lines += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(lines, 2998u); // 3000 links, two of the joins are spaces
    EXPECT_EQ(out.substr(out.size() - 5), "\n1000");
}

TEST(NumberedRangeTest, HugeTextsExpandWithoutTrouble) {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += "[1-1] ";
    }
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        expected += "1 ";
    }
    EXPECT_EQ(NumberedRange::expand(text), expected);
    // Without a bracket the text must come back unchanged, and a NUL must not end it early.
    const std::string noBracket(1 << 20, '\0');
    EXPECT_EQ(NumberedRange::expand(noBracket), noBracket);
}

} // namespace
} // namespace RillvaneCore
