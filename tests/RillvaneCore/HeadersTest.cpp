/*
 * Checks the reading of Content-Disposition, Content-Range and Retry-After header values, and the
 * comparing of validator pairs and their JSON form. The bigger tables run as parameterised tests:
 * a row's header text goes to one reader, the result is compared with an expected optional, and
 * the row's name becomes part of the test's name. The smaller tables loop inside a single test.
 * Date cases share one fixed present moment, so they don't depend on the clock. A last test feeds
 * damaged and very long texts to the header readers and checks what must hold for whatever they
 * return.
 */
#include "RillvaneCore/Headers.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace RillvaneCore {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of ContentRange; in the unnamed namespace below it would not be found. A failed comparison then
// shows {0-99/1000} instead of raw bytes.
inline void PrintTo(const ContentRange& range, std::ostream* out) {
    *out << "{" << range.first << "-" << range.last << "/";
    if (range.total) {
        *out << *range.total;
    } else {
        *out << "*";
    }
    *out << "}";
}

} // namespace RillvaneCore

namespace {

using RillvaneCore::ContentRange;
using RillvaneCore::Validators;
namespace ContentDisposition = RillvaneCore::ContentDisposition;
namespace RetryAfter = RillvaneCore::RetryAfter;
namespace Json = System::Json;

using std::nullopt;

struct NameCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores, or GoogleTest refuses it.
    std::string name;
    std::string value;
    // Empty where the header gives no usable name. An empty name in the header counts as none too:
    // filename="" is expected to give nullopt, not an empty string.
    std::optional<std::string> expected;
};

// Stands in the same unnamed namespace as NameCase so that argument-dependent lookup reaches it.
// Without it a failure would print the row as bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class ContentDispositionFileName : public testing::TestWithParam<NameCase> {};

TEST_P(ContentDispositionFileName, ReadsTheProposedName) {
    // The header text is added to the message because the printed parameter is only the row's
    // name.
    EXPECT_EQ(ContentDisposition::fileName(GetParam().value), GetParam().expected) << GetParam().value;
}

// A quoted value runs to its closing quote, so a;b.txt survives whole, while an unquoted one ends
// at the semicolon and is trimmed. filename* wins over filename in either order, but only if it
// decodes: bad%G1.txt is passed over and plain.txt is read. An extended value that decodes to
// nothing still wins, so it hides the plain a.txt and no name comes back. With ISO-8859-1 each
// byte is one character: %E9 gives U+00E9, while the two raw UTF-8 bytes of that letter come out
// as two characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentDispositionFileName,
    testing::ValuesIn(std::vector<NameCase>{
        {"Plain", R"(attachment; filename=report.pdf)", "report.pdf"},
        {"QuotedKeepsSemicolon", R"(attachment; filename="a;b.txt")", "a;b.txt"},
        {"EscapedQuote", R"(attachment; filename="say \"hi\".txt")", R"(say "hi".txt)"},
        {"DoubledBackslash", R"(attachment; filename="back\\slash.txt")", R"(back\slash.txt)"},
        {"BackslashMakesAnyCharacterLiteral", R"(attachment; filename="\a\b.txt")", "ab.txt"},
        {"QuotedValueIsNotTrimmed", R"(attachment; filename=" a.txt ")", " a.txt "},
        {"TextAfterClosingQuoteIgnored", R"(attachment; filename="a.txt"junk; size=1)", "a.txt"},
        {"UnquotedValueTrimmed", "attachment; filename =  report.pdf \t; size=1", "report.pdf"},
        {"UnicodeSpacesTrimmed", "attachment;\u00a0filename\u00a0=\u2003report.pdf\u00a0", "report.pdf"},
        {"ExtendedAfterPlain", R"(attachment; filename="naive.txt"; filename*=UTF-8''na%C3%AFve.txt)",
         "na\u00efve.txt"},
        {"ExtendedBeforePlain", R"(attachment; filename*=UTF-8''na%C3%AFve.txt; filename="naive.txt")",
         "na\u00efve.txt"},
        {"UndecodableExtendedIgnored", R"(attachment; filename*=UTF-8''bad%G1.txt; filename="plain.txt")", "plain.txt"},
        {"ExtendedInvalidUtf8Ignored", R"(attachment; filename*=utf-8''%FF.txt; filename=plain.txt)", "plain.txt"},
        {"ExtendedTruncatedEscapeIgnored", R"(attachment; filename*=utf-8''a%4; filename=plain.txt)", "plain.txt"},
        {"ExtendedLatin1", R"(attachment; filename*=iso-8859-1'en'caf%E9.txt)", "caf\u00e9.txt"},
        {"ExtendedLatin1BadEscapesKept", R"(attachment; filename*=ISO-8859-1''100%zz%4)", "100%zz%4"},
        {"ExtendedLatin1RawBytesReadAsLatin1", "attachment; filename*=iso-8859-1''\u00e9", "\u00c3\u00a9"},
        {"ExtendedOtherCharsetIgnored", R"(attachment; filename*=windows-1252''x.txt)", nullopt},
        {"ExtendedOtherCharsetFallsBackToPlain", R"(attachment; filename*=windows-1252''x.txt; filename=y.txt)",
         "y.txt"},
        {"ExtendedNeedsTwoApostrophes", R"(attachment; filename*=utf-8'x.txt; filename=y.txt)", "y.txt"},
        {"ExtendedFurtherApostrophesKept", R"(attachment; filename*=utf-8''it's.txt)", "it's.txt"},
        {"ExtendedLaterReplacesEarlier", R"(attachment; filename*=utf-8''a.txt; filename*=utf-8''b.txt)", "b.txt"},
        {"PlainLaterReplacesEarlier", R"(attachment; filename=a.txt; filename=b.txt)", "b.txt"},
        {"NameInCapitals", R"(attachment; FILENAME="a.txt")", "a.txt"},
        {"NameInMixedCase", R"(attachment; FileName*=UTF-8''a.txt)", "a.txt"},
        {"NoSemicolon", R"(filename="a.txt")", nullopt},
        {"AfterDispositionType", R"(inline; filename="a.txt")", "a.txt"},
        {"AnyDispositionType", R"(whatever;filename=a.txt)", "a.txt"},
        {"EmptyName", R"(attachment; filename="")", nullopt},
        {"EmptyUnquotedName", R"(attachment; filename=)", nullopt},
        {"UnterminatedQuote", R"(attachment; filename="open.txt)", "open.txt"},
        {"UnterminatedQuoteEndingInBackslash", R"(attachment; filename="open\)", "open"},
        {"ParameterWithoutEqualsSwallowsName", R"(attachment; size; filename="a.txt")", nullopt},
        {"EmptyExtendedHidesPlain", R"(attachment; filename*=UTF-8''; filename="a.txt")", nullopt},
        {"OtherParametersIgnored", R"(attachment; name="field"; size=3)", nullopt},
        {"Empty", "", nullopt},
        {"OnlySemicolons", ";;;", nullopt},
    }),
    [](const auto& info) { return info.param.name; });

TEST(ContentDisposition, ParametersInOrder) {
    using P = ContentDisposition::Parameter;
    struct Case {
        std::string value;
        // Compared as a whole vector, so the order and number of parameters count as well as their
        // text.
        std::vector<P> expected;
    };
    // Only an equals sign ends a name: in "x; y=1" the semicolon becomes part of the name, giving
    // {"x; y", "1"}. Semicolons and white space before a name are skipped, which is why the row
    // ending in "=v" yields an empty name with the value v. A last piece without an equals sign,
    // like the b in "a=1; b", gives no parameter at all.
    std::vector<Case> cases = {
        {R"(form-data; name="field"; filename="a.txt")", {{"name", "field"}, {"filename", "a.txt"}}},
        {"attachment; a=1; b", {{"a", "1"}}},
        {"attachment; a=; b = 2 ", {{"a", ""}, {"b", "2"}}},
        {"attachment; x; y=1", {{"x; y", "1"}}},
        {"attachment;;\t; =v", {{"", "v"}}},
        {R"(attachment; a="1" ; b=2)", {{"a", "1"}, {"b", "2"}}},
        {"attachment", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContentDisposition::parameters(c.value), c.expected) << c.value;
    }
}

struct RangeCase {
    std::string name;
    std::string value;
    std::optional<ContentRange> expected;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

class ContentRangeParse : public testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeParse, ReadsRangeAndTotal) {
    EXPECT_EQ(ContentRange::parse(GetParam().value), GetParam().expected) << GetParam().value;
}

// The last byte must lie below a known total, so with signed 64-bit numbers the highest last byte
// that can go with one is int64Max - 1.
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();

// The last byte is inclusive and must lie below the total: 0-999/1000 is read, 0-1000/1000 is not.
// White space may surround the whole value and the slash, but not the dash. The reader is lenient
// in places: a leading dash or slash before the first number is passed over, a plus sign is
// accepted, and the unit matches in capitals too. 9223372036854775808 is one above the 64-bit
// maximum, so it is refused rather than wrapped.
INSTANTIATE_TEST_SUITE_P(Cases, ContentRangeParse,
                         testing::ValuesIn(std::vector<RangeCase>{
                             {"Full", "bytes 0-99/1000", ContentRange{0, 99, 1000}},
                             {"UnknownTotal", "bytes 0-99/*", ContentRange{0, 99}},
                             {"Capitals", "BYTES 0-99/1000", ContentRange{0, 99, 1000}},
                             {"WhiteSpaceAround", " \t\u00a0bytes 0-99/1000\u2003 ", ContentRange{0, 99, 1000}},
                             {"WhiteSpaceAroundPieces", "bytes 0-99 / 1000", ContentRange{0, 99, 1000}},
                             {"LastByteOfFile", "bytes 0-999/1000", ContentRange{0, 999, 1000}},
                             {"SingleByte", "bytes 5-5/6", ContentRange{5, 5, 6}},
                             {"LastEqualsTotal", "bytes 0-1000/1000", nullopt},
                             {"LastBeforeFirst", "bytes 5-4/10", nullopt},
                             {"NoSlash", "bytes 0-99", nullopt},
                             {"SpacesAroundDash", "bytes 0 - 99/1000", nullopt},
                             {"LeadingDashPassedOver", "bytes -0-99/1000", ContentRange{0, 99, 1000}},
                             {"LeadingSlashPassedOver", "bytes /0-99/1000", ContentRange{0, 99, 1000}},
                             {"SecondSlashInTotal", "bytes 0-99//1000", nullopt},
                             {"TwoTotals", "bytes 0-99/1000/2000", nullopt},
                             {"UnsatisfiedForm", "bytes */1000", nullopt},
                             {"NoSpaceAfterBytes", "bytes=0-99/1000", nullopt},
                             {"NoUnit", "0-99/1000", nullopt},
                             {"OtherUnit", "items 0-99/1000", nullopt},
                             {"NegativeLast", "bytes 0--5/10", nullopt},
                             {"SignedNumbers", "bytes +1-+5/+10", ContentRange{1, 5, 10}},
                             {"NotNumbers", "bytes a-b/c", nullopt},
                             {"EmptyTotal", "bytes 0-99/", nullopt},
                             {"NegativeTotal", "bytes 0-99/-5", nullopt},
                             {"Largest", "bytes 0-9223372036854775806/9223372036854775807",
                              ContentRange{0, int64Max - 1, int64Max}},
                             {"Overflow", "bytes 0-9223372036854775808/*", nullopt},
                             {"Empty", "", nullopt},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST(ContentRange, UnsatisfiedTotal) {
    struct Case {
        std::string value;
        std::optional<std::int64_t> expected;
    };
    // A total of zero is a real answer and must stay distinct from nullopt. White space around the
    // value is dropped, but a space after the slash makes the total unreadable, as does a trailing
    // letter.
    std::vector<Case> cases = {
        {"bytes */1000", 1000},       {"bytes */0", 0},         {"BYTES */1000", 1000}, {" bytes */1000\t", 1000},
        {"bytes */ 1000", nullopt},   {"bytes */", nullopt},    {"bytes */*", nullopt}, {"bytes */1000x", nullopt},
        {"bytes 0-99/1000", nullopt}, {"bytes*/1000", nullopt}, {"", nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContentRange::unsatisfiedTotal(c.value), c.expected) << c.value;
    }
}

// 21 October 2015, 07:28:00 GMT, a Wednesday.
const System::Date now = System::Date(std::chrono::sys_days(std::chrono::year(2015) / 10 / 21)) +
                         std::chrono::hours(7) + std::chrono::minutes(28);

struct DelayCase {
    std::string name;
    std::string value;
    // Seconds to wait, counted from now. Zero means no wait and nullopt means no usable delay, so
    // the two must not be mixed up. The comparison is exact, without a tolerance, which works
    // because doubles hold these expected values exactly.
    std::optional<double> expected;
};

void PrintTo(const DelayCase& c, std::ostream* out) {
    *out << c.name;
}

class RetryAfterDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(RetryAfterDelay, ReadsSecondsOrDate) {
    // The present is passed in, so 07:28:10 is ten seconds away on whatever day the test runs.
    EXPECT_EQ(RetryAfter::delay(GetParam().value, now), GetParam().expected) << GetParam().value;
}

// Negative numbers, nan and past dates give zero, while delays too long for the timer give
// nullopt. The edge is 2^63 milliseconds, about 9223372036854775.8 seconds. Doubles of this size
// are two apart, so 9223372036854774 and 9223372036854776 are neighbours: the first stays below
// the edge and the second passes it. Of the three date forms in the table, only the one with a
// four-digit year and GMT is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, RetryAfterDelay,
                         testing::ValuesIn(std::vector<DelayCase>{
                             {"Seconds", "120", 120.0},
                             {"Fraction", "0.5", 0.5},
                             {"Zero", "0", 0.0},
                             {"Negative", "-5", 0.0},
                             {"SpacesAround", " \t120\u00a0 ", 120.0},
                             {"Exponent", "1.5e2", 150.0},
                             {"HexadecimalFloat", "0x10", 16.0},
                             {"NotANumber", "nan", 0.0},
                             {"NegativeInfinity", "-inf", 0.0},
                             {"Word", "soon", nullopt},
                             {"Empty", "", nullopt},
                             {"TrailingText", "120s", nullopt},
                             {"Overflow", "1e400", nullopt},
                             // No timer can wait for ever, nor longer than its signed 64-bit milliseconds reach.
                             {"Infinity", "inf", nullopt},
                             {"InfinityWord", "Infinity", nullopt},
                             {"BeyondTimer", "1e16", nullopt},
                             {"JustBeyondTimer", "9223372036854776", nullopt},
                             {"LongestDelay", "9223372036854774", 9223372036854774.0},
                             {"DateTenSecondsLater", "Wed, 21 Oct 2015 07:28:10 GMT", 10.0},
                             {"DateEarlier", "Wed, 21 Oct 2015 07:27:00 GMT", 0.0},
                             {"DateNow", "Wed, 21 Oct 2015 07:28:00 GMT", 0.0},
                             {"DateWithSpacesAround", "  Wed, 21 Oct 2015 07:28:10 GMT\t", 10.0},
                             {"Rfc850Date", "Wednesday, 21-Oct-15 07:28:10 GMT", nullopt},
                             {"AsctimeDate", "Wed Oct 21 07:28:10 2015", nullopt},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST(RetryAfter, EveryDelayFitsMillisecondTimer) {
    for (const char* value : {"9223372036854774", "1e15", "Fri, 31 Dec 9999 23:59:59 GMT"}) {
        auto delay = RetryAfter::delay(value, now);
        // ASSERT, because the next line dereferences the optional, which is undefined when it is
        // empty.
        ASSERT_TRUE(delay) << value;
        // 0x1p63 is the first value past a signed 64-bit integer, and a double holds it exactly.
        // Converting it or anything larger to std::int64_t would be undefined. For 1e15 seconds
        // the product is 1e18, below the edge at about 9.22e18.
        EXPECT_LT(*delay * 1000.0, 0x1p63) << value;
    }
}

TEST(RetryAfter, ExtremeNowDoesNotOverflow) {
    const char* date = "Fri, 31 Dec 9999 23:59:59 GMT";
    // A present later than the date gives zero, like the past dates above, even when it is the
    // largest value a Date holds.
    EXPECT_EQ(RetryAfter::delay(date, System::Date::max()), 0.0);
    // The difference from the earliest date has no millisecond count: too long to wait.
    EXPECT_EQ(RetryAfter::delay(date, System::Date::min()), nullopt);
    // A default Date is the Unix epoch, so ten seconds past midnight on 1 January 1970 is a delay
    // of 10.
    EXPECT_EQ(RetryAfter::delay("Thu, 01 Jan 1970 00:00:10 GMT", System::Date{}), 10.0);
}

// A weak tag, marked W/, doesn't promise that the bytes are the same, so a range can't be resumed
// on it. The date is used in its place, or nothing if there is no date.
TEST(Validators, IfRange) {
    struct Case {
        Validators validators;
        std::optional<std::string> expected;
    };
    // The first initialiser of a pair is the entity tag, the second the modification date. The
    // weak mark is case-sensitive: w/"abc" is passed through like a strong tag.
    std::vector<Case> cases = {
        {{R"(W/"abc")", "Wed, 21 Oct 2015 07:28:00 GMT"}, "Wed, 21 Oct 2015 07:28:00 GMT"},
        {{R"(W/"abc")", nullopt}, nullopt},
        {{R"("abc")", "Wed, 21 Oct 2015 07:28:00 GMT"}, R"("abc")"},
        {{R"(w/"abc")", nullopt}, R"(w/"abc")"},
        {{nullopt, "Wed, 21 Oct 2015 07:28:00 GMT"}, "Wed, 21 Oct 2015 07:28:00 GMT"},
        {{}, nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.validators.ifRange(), c.expected);
    }
}

TEST(Validators, Differ) {
    const std::string monday = "Mon, 19 Oct 2015 07:28:00 GMT";
    const std::string tuesday = "Tue, 20 Oct 2015 07:28:00 GMT";
    struct Case {
        Validators a;
        Validators b;
        bool expected;
    };
    // Tags decide whenever both sides have one, and the dates are then ignored: equal tags with
    // Monday and Tuesday don't differ, unequal tags with the same date do. Tags compare as whole
    // texts, so "x" and W/"x" differ. If either tag is missing the dates decide, and with neither
    // kind present on both sides there is nothing to compare, so the answer is false.
    std::vector<Case> cases = {
        {{R"("x")", monday}, {R"("x")", tuesday}, false},   {{R"("x")", monday}, {R"("y")", monday}, true},
        {{R"("x")", nullopt}, {R"(W/"x")", nullopt}, true}, {{R"("x")", monday}, {nullopt, monday}, false},
        {{R"("x")", monday}, {nullopt, tuesday}, true},     {{R"("x")", nullopt}, {nullopt, nullopt}, false},
        {{nullopt, monday}, {nullopt, tuesday}, true},      {{nullopt, monday}, {nullopt, monday}, false},
        {{nullopt, monday}, {nullopt, nullopt}, false},     {{}, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.differ(c.b), c.expected);
        // The relation must be symmetric, so each row is checked both ways round.
        EXPECT_EQ(c.b.differ(c.a), c.expected);
    }
}

// Presence alone counts: "date" is no valid date, yet it makes the pair non-empty.
TEST(Validators, IsEmpty) {
    EXPECT_TRUE(Validators{}.isEmpty());
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_FALSE((Validators{"\"x\"", nullopt}.isEmpty()));
    EXPECT_FALSE((Validators{nullopt, "date"}.isEmpty()));
}

// An absent field is left out of the object instead of being written as null, so an empty pair
// becomes {}.
TEST(ValidatorsJson, WritesOnlyPresentFields) {
    EXPECT_EQ((Validators{R"(W/"x")", "date"}.toJson()), Json::parse(R"({"etag":"W/\"x\"","lastModified":"date"})"));
    EXPECT_EQ((Validators{nullopt, "date"}.toJson()), Json::parse(R"({"lastModified":"date"})"));
    EXPECT_EQ(Validators{}.toJson(), Json::parse("{}"));
    for (const auto& validators : {Validators{R"("x")", "date"}, Validators{R"("x")", nullopt}, Validators{}}) {
        // Goes through dumped text, not just the value tree, so the escaping of the quotes inside
        // a tag is tested too.
        EXPECT_EQ(Validators::fromJson(Json::parse(Json::dump(validators.toJson()))), validators);
    }
}

TEST(ValidatorsJson, Reading) {
    // Null reads as absent and unknown keys are skipped.
    EXPECT_EQ(Validators::fromJson(Json::parse(R"({"etag":null,"lastModified":"d","other":5})")),
              (Validators{nullopt, "d"}));
    EXPECT_EQ(Validators::fromJson(Json::parse("{}")), Validators{});
    // A field of another type throws instead of counting as absent. The last two texts are valid
    // JSON but not objects: {} is a valid empty pair, a bare null is not.
    for (const char* text : {R"({"etag":5})", R"({"lastModified":true})", R"({"etag":["x"]})", R"("x")", "null"}) {
        EXPECT_THROW(Validators::fromJson(Json::parse(text)), System::DecodingError) << text;
    }
}

// Passes each value to the same six readers, whichever header it resembles. The calls mostly need
// only return, but ranges and delays that do come back must keep their bounds.
TEST(HeaderReaders, HostileValues) {
    // The s suffix keeps the text after a NUL, which a conversion from const char* would cut off.
    // The literal "bytes \xc2\xa0" is closed before the 0 because a hexadecimal escape takes all
    // the hex digits that follow it. Strings of 1 << 18 characters are 262144 long, so recursion
    // per character or work growing with the square of the length would show as a crash or a long
    // wait.
    std::vector<std::string> values = {
        ""s,
        "\0"s,
        "attachment; filename=\"a\0b\""s,
        "attachment; filename*=utf-8''%00"s,
        "bytes 0\0-99/1000"s,
        "12\0"s,
        "\xff\xfe\xfd"s,
        "attachment; filename=\"\xff\xc0\xaf\"; filename*=iso-8859-1''\xff%ff",
        "attachment; filename*=utf-8''\xc3",
        "bytes \xc2\xa0"
        "0-1/2\xe2\x80",
        "\xe2\x80\x83",
        std::string(1 << 18, ';'),
        std::string(1 << 18, '='),
        std::string(1 << 18, '"'),
        std::string(1 << 18, '\\'),
        std::string(1 << 18, '\''),
        std::string(1 << 18, '\xa0'),
        "attachment; filename=\"" + std::string(1 << 18, '\\'),
        "a;" + std::string(1 << 18, 'x') + std::string(1 << 18, '='),
        "bytes " + std::string(1 << 18, '9') + "-1/2",
        std::string(1 << 18, '1'),
        "Wed, 21 Oct 2015 07:28:10 GMT\0"s,
    };
    std::string repeated;
    // %41 decodes to A in each of the 50000 parameters and the last one wins, so the expected name
    // is still a single A.
    for (int i = 0; i < 50000; ++i) {
        repeated += "; filename*=utf-8''%41";
    }
    values.push_back("attachment" + repeated);
    for (const auto& value : values) {
        ContentDisposition::parameters(value);
        ContentDisposition::decodeExtended(value);
        ContentDisposition::fileName(value);
        // An accepted range must not be negative or reversed, whatever the text was.
        if (auto range = ContentRange::parse(value)) {
            EXPECT_LE(0, range->first);
            EXPECT_LE(range->first, range->last);
        }
        ContentRange::unsatisfiedTotal(value);
        if (auto delay = RetryAfter::delay(value, now)) {
            // Infinity would pass the check for zero or more, so finiteness is tested on its own.
            EXPECT_TRUE(std::isfinite(*delay));
            EXPECT_GE(*delay, 0.0);
        }
    }
    // A NUL inside quotes is an ordinary character and stays in the name.
    EXPECT_EQ(ContentDisposition::fileName("attachment; filename=\"a\0b\""s), "a\0b"s);
    // \xc3 opens a two-byte UTF-8 character whose second byte never comes, so the value doesn't
    // decode, and there is no plain name to fall back on.
    EXPECT_EQ(ContentDisposition::fileName("attachment; filename*=utf-8''\xc3"), nullopt);
    EXPECT_EQ(ContentDisposition::fileName("attachment" + repeated), "A");
    // NUL is not white space, so it isn't trimmed: it counts as trailing text and spoils a number
    // and a date alike.
    EXPECT_EQ(RetryAfter::delay("12\0"s, now), nullopt);
    EXPECT_EQ(RetryAfter::delay("Wed, 21 Oct 2015 07:28:10 GMT\0"s, now), nullopt);
    EXPECT_EQ(ContentRange::parse("bytes 0\0-99/1000"s), nullopt);
}

} // namespace
