/*
 * Pins down how a checksum is found in free text, compared, shortened for display and stored as
 * JSON, and how the outcome of a check is stored. Three digest constants feed most of the tests,
 * and two helpers respell them in upper case or in full-width characters. The parse cases form a
 * table that a parameterised test runs row by row, so one bad row doesn't hide the others. The
 * JSON tests go both ways: what is written must read back equal, and malformed input must end in a
 * DecodingError. The last test feeds in broken UTF-8, NUL bytes and very long runs.
 */
#include "RillvaneCore/Checksum.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace RillvaneCore {

// GoogleTest finds this through argument-dependent lookup, so it has to sit in the namespace of
// Checksum itself; in the unnamed namespace below it would not be found.
inline void PrintTo(const Checksum& checksum, std::ostream* out) {
    *out << checksum.algorithm.rawValue() << " " << checksum.hex;
}

} // namespace RillvaneCore

namespace {

using RillvaneCore::Checksum;
using RillvaneCore::ChecksumResult;
using Algorithm = RillvaneCore::Checksum::Algorithm;
namespace Json = System::Json;

// The three digests have 64, 40 and 32 digits in lower case. Length alone tells the algorithms
// apart when parsing, so the cases below depend on these exact lengths.
const std::string sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string sha1 = "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3";
const std::string md5 = "098f6bcd4621d373cade4e832627b4f6";

// Changes ASCII letters only; the bytes of a multi-byte UTF-8 character pass through untouched.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// The full-width form of every ASCII digit and letter (U+FF10…, U+FF21…, U+FF41…).
std::string fullWidth(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Whatever is neither a digit nor an upper-case letter takes the last branch, so the input
        // must hold ASCII letters and digits only.
        char32_t base = c >= '0' && c <= '9'   ? U'\uFF10' + (c - '0')
                        : c >= 'A' && c <= 'Z' ? U'\uFF21' + (c - 'A')
                                               : U'\uFF41' + (c - 'a');
        // These code points all need three bytes in UTF-8. For '9' the base is U+FF19, which gives
        // EF, BC and 99.
        out += static_cast<char>(0xE0 | (base >> 12));
        out += static_cast<char>(0x80 | ((base >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (base & 0x3F));
    }
    return out;
}

// The name becomes part of the test's name, so GoogleTest needs it to be unique and free of spaces
// and punctuation. An empty expected value means that no digest may be found.
struct ParseCase {
    std::string name;
    std::string text;
    std::optional<Checksum> expected;
};

// Keeps failure output to the row's short name instead of a dump of the whole struct.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class ChecksumParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ChecksumParse, FindsTheFirstDigestRun) {
    EXPECT_EQ(Checksum::parse(GetParam().text), GetParam().expected);
}

// A digest is an unbroken run of exactly 32, 40 or 64 hex digits, and the first such run wins.
// Words add runs of their own: "sha256 " ends in the run "a256", whose 4 digits are too few to
// count. After "sha256:", the letters "abc" join the 64 digits to a run of 67, so nothing is
// found, while the "x" of "0x" ends the run before the digest begins. A run of a wrong length is
// passed over whole, never cut down to a fitting piece.
std::vector<ParseCase> parseCases() {
    return {
        {"BareUpperCaseSha256", upper(sha256), Checksum(Algorithm::sha256, sha256)},
        {"BareSha1", sha1, Checksum(Algorithm::sha1, sha1)},
        {"BareMd5", md5, Checksum(Algorithm::md5, md5)},
        {"ChecksumFileLine", md5 + "  release-" + sha1 + ".iso\n", Checksum(Algorithm::md5, md5)},
        {"FirstQualifyingRunWins", sha1 + " " + sha256, Checksum(Algorithm::sha1, sha1)},
        {"NameInTheTextChangesNothing", "SHA-1: " + sha256, Checksum(Algorithm::sha256, sha256)},
        {"AlgorithmNameFormsShortRuns", "sha256 " + md5, Checksum(Algorithm::md5, md5)},
        {"HexPrefix", "0x" + sha256, Checksum(Algorithm::sha256, sha256)},
        {"GluedToHexLetters", "sha256:abc" + sha256, std::nullopt},
        {"RunOf128IsNotCut", sha256 + sha256, std::nullopt},
        {"RunOf63", sha256.substr(1), std::nullopt},
        {"RunOf65", sha256 + "0", std::nullopt},
        {"LongRunSkippedWholeThenLaterDigestFound", sha256 + "0 " + md5, Checksum(Algorithm::md5, md5)},
        {"Empty", "", std::nullopt},
        {"NoHexDigits", "no digits here!", std::nullopt},
        {"DigestBetweenLineBreaks", "\r\n" + md5 + "\r\n", Checksum(Algorithm::md5, md5)},
        // A combining accent makes "a" a character of two code points, which is no digit and ends the run.
        {"CombiningMarkEndsTheRun", md5 + "a\u0301", Checksum(Algorithm::md5, md5)},
        {"CombiningMarkInsideBreaksTheDigest", md5.substr(0, 16) + "a\u0301" + md5.substr(16), std::nullopt},
        // Full-width digits are read, but kept in ASCII so that the digest can match a file's.
        {"FullWidthUpperCase", fullWidth(upper(sha256)), Checksum(Algorithm::sha256, sha256)},
        {"FullWidthLowerCase", fullWidth(sha1), Checksum(Algorithm::sha1, sha1)},
        {"FullWidthMixedWithAscii", fullWidth(md5.substr(0, 10)) + md5.substr(10), Checksum(Algorithm::md5, md5)},
        {"FullWidthLetterBeyondFSeparates", fullWidth(md5.substr(0, 16)) + fullWidth("G") + md5.substr(16),
         std::nullopt},
    };
}

// Names each test after its row, so a failure reads as ChecksumParse with "RunOf63" rather than
// with an index.
INSTANTIATE_TEST_SUITE_P(Cases, ChecksumParse, testing::ValuesIn(parseCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Checksum, ConstructorLowerCasesTheHex) {
    EXPECT_EQ(Checksum(Algorithm::sha1, upper(sha1)).hex, sha1);
    // The constructor checks neither length nor digits, and its lower-casing reaches beyond ASCII.
    EXPECT_EQ(Checksum(Algorithm::md5, "ÄB").hex, "äb");
}

TEST(Checksum, FoundDigestIsAscii) {
    auto checksum = Checksum::parse("SHA-256 " + fullWidth(upper(sha256)));
    // Stops the test here when nothing was found, because the next lines dereference the optional.
    ASSERT_TRUE(checksum);
    EXPECT_EQ(checksum->hex, sha256);
    EXPECT_TRUE(checksum->matches(sha256));
}

// Case is ignored, but nothing is trimmed: one trailing space or line break makes the comparison
// fail, as does a digest of another length.
TEST(Checksum, Matches) {
    Checksum checksum(Algorithm::sha256, sha256);
    EXPECT_TRUE(checksum.matches(sha256));
    EXPECT_TRUE(checksum.matches(upper(sha256)));
    EXPECT_FALSE(checksum.matches(sha256 + " "));
    EXPECT_FALSE(checksum.matches(sha256 + "\n"));
    EXPECT_FALSE(checksum.matches(sha256.substr(1)));
    EXPECT_FALSE(checksum.matches(""));
    EXPECT_FALSE(checksum.matches(md5));
}

// The form is the algorithm's name, the first four characters, an ellipsis and the last four. With
// fewer than eight characters the two ends overlap, so "abcdef" gives "abcd" and "cdef", and an
// empty hex leaves the ellipsis alone.
TEST(Checksum, ShortForm) {
    struct Case {
        Checksum checksum;
        std::string expected;
    };
    std::vector<Case> cases = {
        {Checksum(Algorithm::md5, md5), "MD5 098f\u2026b4f6"},
        {Checksum(Algorithm::sha256, sha256), "SHA-256 9f86\u20260a08"},
        {Checksum(Algorithm::sha1, sha1), "SHA-1 a94a\u2026bbd3"},
        {Checksum(Algorithm::sha1, "ab"), "SHA-1 ab\u2026ab"},
        {Checksum(Algorithm::sha1, "abcdef"), "SHA-1 abcd\u2026cdef"},
        {Checksum(Algorithm::md5, ""), "MD5 \u2026"},
        // Characters, not bytes: a stored hex with accented letters is never cut inside one.
        {Checksum(Algorithm::md5, "e\u0301e\u0301e\u0301e\u0301e\u0301"),
         "MD5 e\u0301e\u0301e\u0301e\u0301\u2026e\u0301e\u0301e\u0301e\u0301"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.checksum.shortForm(), c.expected);
    }
}

TEST(ChecksumAlgorithm, CasesNamesAndStoredValues) {
    const auto& all = Algorithm::allCases();
    // The size must be certain before the fixed indexes below and the loop over both lists are
    // used.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], Algorithm::sha256);
    EXPECT_EQ(all[1], Algorithm::sha1);
    EXPECT_EQ(all[2], Algorithm::md5);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"sha256", "SHA-256"}, {"sha1", "SHA-1"}, {"md5", "MD5"}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].rawValue(), expected[i].first);
        EXPECT_EQ(all[i].name(), expected[i].second);
        EXPECT_EQ(Algorithm::fromRawValue(expected[i].first), all[i]);
    }
    // Stored values are matched exactly: another case, a hyphen or a leading blank is enough to be
    // refused, even for a display name such as "SHA-256".
    for (std::string other : {"SHA256", "sha-256", "SHA-256", "sha512", "", " md5"}) {
        EXPECT_FALSE(Algorithm::fromRawValue(other)) << other;
    }
}

TEST(ChecksumJson, RoundTrip) {
    Checksum checksum(Algorithm::sha1, sha1);
    EXPECT_EQ(checksum.toJson(), Json::parse(R"({"algorithm":"sha1","hex":")" + sha1 + R"("})"));
    EXPECT_EQ(Checksum::fromJson(checksum.toJson()), checksum);
}

// Decoding keeps the hex as stored, unlike the constructor, which would turn "ABC" into "abc". Its
// length isn't checked either.
TEST(ChecksumJson, StoredHexIsKeptAndOtherKeysIgnored) {
    auto checksum = Checksum::fromJson(Json::parse(R"({"algorithm":"md5","hex":"ABC","note":1})"));
    EXPECT_EQ(checksum.algorithm, Algorithm::md5);
    EXPECT_EQ(checksum.hex, "ABC");
}

TEST(ChecksumJson, DecodingFails) {
    for (const char* text : {
             R"({"hex":"abc"})",
             R"({"algorithm":"md5"})",
             R"({"algorithm":"MD5","hex":"abc"})",
             R"({"algorithm":null,"hex":"abc"})",
             R"({"algorithm":"md5","hex":null})",
             R"({"algorithm":"md5","hex":5})",
             R"({"algorithm":1,"hex":"abc"})",
             R"(["md5","abc"])",
             R"("md5")",
         }) {
        EXPECT_THROW(Checksum::fromJson(Json::parse(text)), System::DecodingError) << text;
    }
}

TEST(ChecksumResult, EqualityAndAccessors) {
    EXPECT_EQ(ChecksumResult::matches(), ChecksumResult::matches());
    EXPECT_EQ(ChecksumResult::differs("ab"), ChecksumResult::differs("ab"));
    EXPECT_NE(ChecksumResult::differs("ab"), ChecksumResult::differs("cd"));
    // A differing result with an empty digest must still not pass for a match.
    EXPECT_NE(ChecksumResult::matches(), ChecksumResult::differs(""));
    EXPECT_TRUE(ChecksumResult::matches().isMatch());
    EXPECT_EQ(ChecksumResult::matches().differingDigest(), nullptr);
    auto differs = ChecksumResult::differs("ab");
    ASSERT_NE(differs.differingDigest(), nullptr);
    EXPECT_EQ(*differs.differingDigest(), "ab");
}

TEST(ChecksumResultJson, Encoding) {
    EXPECT_EQ(ChecksumResult::matches().toJson(), Json::parse(R"({"matches":{}})"));
    EXPECT_EQ(ChecksumResult::differs(md5).toJson(), Json::parse(R"({"differs":{"_0":")" + md5 + R"("}})"));
    // Goes through real JSON text, not just the value in memory.
    for (const auto& result : {ChecksumResult::matches(), ChecksumResult::differs(md5)}) {
        EXPECT_EQ(ChecksumResult::fromJson(Json::parse(Json::dump(result.toJson()))), result);
    }
}

TEST(ChecksumResultJson, Decoding) {
    struct Case {
        const char* text;
        ChecksumResult expected;
    };
    std::vector<Case> cases = {
        {R"({"matches":{}})", ChecksumResult::matches()},
        {R"({"matches":{"anything":1}})", ChecksumResult::matches()},
        {R"({"matches":{},"unrelated":true})", ChecksumResult::matches()},
        {R"({"differs":{"_0":"ABC","other":2}})", ChecksumResult::differs("ABC")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChecksumResult::fromJson(Json::parse(c.text)), c.expected) << c.text;
    }
}

// Only the known keys "matches" and "differs" are counted. Both together make two and a lone
// "unrelated" makes none, so each fails, whereas an unknown key beside a single known one is
// ignored.
TEST(ChecksumResultJson, NotExactlyOneCaseFailsWithItsMessage) {
    for (const char* text : {R"({"matches":{},"differs":{"_0":"ab"}})", R"({})", R"({"unrelated":{}})"}) {
        try {
            ChecksumResult::fromJson(Json::parse(text));
            // Reached only if decoding returned normally, which would otherwise let the test pass
            // without checking anything.
            ADD_FAILURE() << text << " decoded";
        } catch (const System::DecodingError& error) {
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << text;
        }
    }
}

TEST(ChecksumResultJson, MalformedPayloadsFail) {
    for (const char* text : {
             R"({"matches":true})",
             R"({"matches":null})",
             R"({"matches":[]})",
             R"({"differs":{}})",
             R"({"differs":{"_0":5}})",
             R"({"differs":{"_0":null}})",
             R"({"differs":"abc"})",
             R"("matches")",
         }) {
        EXPECT_THROW(ChecksumResult::fromJson(Json::parse(text)), System::DecodingError) << text;
    }
}

TEST(Checksum, HostileText) {
    // The s suffix keeps NUL bytes: without it, a string made from "\0" would end at once and be
    // empty.
    std::vector<std::string> texts = {
        ""s,
        "\0"s,
        std::string(1 << 20, 'a'),
        std::string(1 << 18, '\0'),
        std::string(1 << 18, '\xff'),
        "\xff\xfe"s + md5 + "\xc0\xaf",
        "\0"s + sha1 + "\0"s,
        "\xed\xa0\x80" + md5, // an encoded surrogate
        md5 + "\xe2\x82",     // cut short
        "\xef\xbc" + md5,     // the start of a full-width digit without its last byte
        fullWidth(md5).substr(1),
        std::string(1 << 18, '\xef'),
    };
    for (const auto& text : texts) {
        auto checksum = Checksum::parse(text);
        // Finding nothing is fine for these texts; a digest that is found must be pure lower-case
        // ASCII hex.
        if (checksum) {
            for (char c : checksum->hex) {
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
            }
        }
        Checksum stored(Algorithm::md5, text);
        // Even an empty text leaves the algorithm's name and the ellipsis.
        EXPECT_FALSE(stored.shortForm().empty());
        // The answer is dropped on purpose; the call only has to return on such input.
        stored.matches(text);
    }
    // Invalid bytes and NULs end a run just as other non-digits do, so the digest between them is
    // still found.
    EXPECT_EQ(Checksum::parse("\xff\xfe"s + md5 + "\xc0\xaf"), Checksum(Algorithm::md5, md5));
    EXPECT_EQ(Checksum::parse("\0"s + sha1 + "\0"s), Checksum(Algorithm::sha1, sha1));
    EXPECT_EQ(Checksum::parse(std::string(1 << 20, 'x') + md5), Checksum(Algorithm::md5, md5));
}

} // namespace
