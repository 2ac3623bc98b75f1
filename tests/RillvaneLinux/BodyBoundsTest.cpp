#include "RillvaneLinux/BodyBounds.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using RillvaneLinux::BodyBounds;
using Fields = BodyBounds::Fields;

const std::string unreadableLength = "The server sent a length Rillvane can't read.";
const std::string unknownCoding = "The server sent the file in a coding Rillvane can't read.";

struct Case {
    const char* name;
    int status;
    Fields fields;
    std::optional<std::int64_t> limit; // of a head that is read
    bool chunked = false;
    Fields seen = {};                      // the fields the engine reads, when not the fields as they came
    std::optional<std::string> fault = {}; // the sentence of a head that is turned down
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class BodyBoundsRead : public testing::TestWithParam<Case> {};

TEST_P(BodyBoundsRead, KeepsTheFramingAndTheLimitOrTurnsTheHeadDown) {
    const Case& c = GetParam();
    const auto read = BodyBounds::read(c.status, c.fields);
    if (c.fault) {
        const auto* fault = std::get_if<BodyBounds::Fault>(&read);
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->sentence, *c.fault);
        EXPECT_TRUE(fault->lasting) << "no later try reads such a head otherwise";
        EXPECT_FALSE(fault->detail.empty());
        return;
    }
    const auto* bounds = std::get_if<BodyBounds>(&read);
    ASSERT_NE(bounds, nullptr) << std::get<BodyBounds::Fault>(read).detail;
    EXPECT_EQ(bounds->limit(), c.limit);
    EXPECT_EQ(bounds->chunked(), c.chunked);
    EXPECT_EQ(bounds->fields(), c.seen.empty() ? c.fields : c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, BodyBoundsRead,
    testing::Values(
        Case{"aLength", 200, {{"Content-Length", "500"}}, 500},
        Case{"noLength", 200, {{"ETag", "\"v\""}}, std::nullopt},
        Case{"aLengthWithSpacesAndASign", 200, {{"Content-Length", " +500 "}}, 500},
        Case{"theLargestLength", 200, {{"Content-Length", "9223372036854775807"}}, INT64_MAX},
        Case{"theSameLengthTwice", 200, {{"Content-Length", "5"}, {"content-length", "5"}}, 5},
        Case{"aSpan", 206, {{"Content-Range", "bytes 100-109/500"}}, 10},
        Case{"aSpanWithItsLength", 206, {{"Content-Range", "bytes 0-9/500"}, {"Content-Length", "10"}}, 10},
        // The body runs past its span either way: the smaller bound holds.
        Case{"aSpanAndALongerLength", 206, {{"Content-Range", "bytes 0-9/500"}, {"Content-Length", "500"}}, 10},
        Case{"aSpanAndAShorterLength", 206, {{"Content-Range", "bytes 0-9/500"}, {"Content-Length", "4"}}, 4},
        Case{"aSpanOfAnUnknownTotal", 206, {{"content-range", "bytes 10-19/*"}}, 10},
        Case{"theFirstOfTwoSpans", 206, {{"Content-Range", "bytes 0-9/50"}, {"Content-Range", "bytes 0-19/50"}}, 10},
        Case{"aSpanThatDoesntParseIsTheEnginesToJudge", 206, {{"Content-Range", "bytes 9-0/50"}}, std::nullopt},
        Case{"aSpanOnlyCountsIn206", 200, {{"Content-Range", "bytes 0-9/500"}}, std::nullopt},
        Case{"chunked", 200, {{"Transfer-Encoding", "chunked"}}, std::nullopt, true},
        // RFC 9112 §6.3: the chunks frame the body and the length beside them is no size.
        Case{"chunkedWinsOverALength",
             200,
             {{"Content-Length", "3"}, {"Transfer-Encoding", "Chunked"}, {"ETag", "\"v\""}},
             std::nullopt,
             true,
             {{"Transfer-Encoding", "Chunked"}, {"ETag", "\"v\""}}},
        Case{"chunkedWinsOverALengthThatIsNoNumber",
             200,
             {{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}},
             std::nullopt,
             true,
             {{"Transfer-Encoding", "chunked"}}},
        Case{"identityIsNoCoding", 200, {{"Transfer-Encoding", "identity"}, {"Content-Length", "5"}}, 5},
        Case{"identityBeforeChunks",
             200,
             {{"Transfer-Encoding", "identity, chunked"}, {"Content-Length", "5"}},
             std::nullopt,
             true,
             {{"Transfer-Encoding", "identity, chunked"}}},
        Case{"aChunkedSpan", 206, {{"Transfer-Encoding", "chunked"}, {"Content-Range", "bytes 0-9/500"}}, 10, true},
        Case{"aNegativeLength", 200, {{"Content-Length", "-5"}}, {}, false, {}, unreadableLength},
        Case{"aHexLength", 200, {{"Content-Length", "0x3e8"}}, {}, false, {}, unreadableLength},
        Case{"aLengthInWords", 200, {{"Content-Length", "1000 bytes"}}, {}, false, {}, unreadableLength},
        Case{"anEmptyLength", 200, {{"Content-Length", ""}}, {}, false, {}, unreadableLength},
        Case{"aLengthOf2To63", 200, {{"Content-Length", "9223372036854775808"}}, {}, false, {}, unreadableLength},
        Case{"aLengthPast2To64", 200, {{"Content-Length", "99999999999999999999999"}}, {}, false, {}, unreadableLength},
        Case{"twoLengthsThatDiffer",
             200,
             {{"Content-Length", "5"}, {"Content-Length", "7"}},
             {},
             false,
             {},
             unreadableLength},
        Case{"aListOfLengths", 200, {{"Content-Length", "5, 7"}}, {}, false, {}, unreadableLength},
        Case{"anUnknownCoding", 200, {{"Transfer-Encoding", "foo"}}, {}, false, {}, unknownCoding},
        Case{"gzipUnderChunks", 200, {{"Transfer-Encoding", "gzip, chunked"}}, {}, false, {}, unknownCoding},
        Case{"chunkedInTwoFields",
             200,
             {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
             {},
             false,
             {},
             unknownCoding},
        Case{"aCodingAfterChunks", 200, {{"Transfer-Encoding", "chunked, gzip"}}, {}, false, {}, unknownCoding}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BodyBounds, CountsOnlyTheBytesWithinTheLimit) {
    const auto read = BodyBounds::read(206, {{"Content-Range", "bytes 0-9/500"}});
    const auto& span = std::get<BodyBounds>(read);
    EXPECT_EQ(span.within(0, 4), 4u);
    EXPECT_EQ(span.within(4, 6), 6u);
    EXPECT_EQ(span.within(4, 500), 6u) << "the body runs past its span";
    EXPECT_EQ(span.within(10, 1), 0u);
    EXPECT_EQ(span.within(600, 1), 0u);
    const auto unbounded = BodyBounds::read(200, {});
    const auto& open = std::get<BodyBounds>(unbounded);
    EXPECT_EQ(open.within(INT64_MAX - 1, 65536), 65536u) << "a body without a limit takes every byte";
}

} // namespace
