#include "RillvaneEngine/Transfer.h"

#include "support/Engine/Printers.h"

#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using RillvaneEngine::TransferRequest;
using RillvaneEngine::TransferResponse;
using std::nullopt;

System::Url url(const std::string& text) {
    return *System::Url::parse(text);
}

TransferResponse withHeader(const std::string& name, const std::string& value) {
    return TransferResponse(200, url("https://example.com/file.zip"), {{name, value}});
}

TEST(TransferRequest, AsksForTheRangeFromItsFirstByte) {
    TransferRequest whole{.url = url("https://example.com/a"), .label = "download 1, probe"};
    EXPECT_EQ(whole.range(), nullopt);
    TransferRequest probe{.url = url("https://example.com/a"), .from = 0, .label = "download 1, probe"};
    EXPECT_EQ(probe.range(), "bytes=0-");
    TransferRequest piece{.url = url("https://example.com/a"), .from = 1048576, .to = 2097151, .label = "p"};
    EXPECT_EQ(piece.range(), "bytes=1048576-2097151");
}

TEST(TransferRequest, SendsTheReferrerWithoutUserInformationOrFragment) {
    struct Case {
        std::string referrer;
        std::string header;
    };
    for (const Case& c : std::vector<Case>{
             {"https://example.com/page?q=1", "https://example.com/page?q=1"},
             {"https://user:secret@example.com/page", "https://example.com/page"},
             {"https://example.com/page#section", "https://example.com/page"},
             {"https://me@example.com:8443/a/b?x=y#top", "https://example.com:8443/a/b?x=y"},
         }) {
        TransferRequest request{.url = url("https://example.com/file"), .referrer = url(c.referrer), .label = "x"};
        EXPECT_EQ(request.refererHeader(), c.header) << c.referrer;
    }
    EXPECT_EQ((TransferRequest{.url = url("https://example.com/file"), .label = "x"}.refererHeader()), nullopt);
}

TEST(TransferRequest, SendsOnlyAWebLinkAsTheReferrer) {
    for (const char* referrer : {"file:///home/me/private/page.html", "ftp://example.com/dir/", "data:text/html,x",
                                 "about:blank", "chrome-extension://abc/page.html"}) {
        auto parsed = System::Url::parse(referrer);
        if (!parsed) {
            continue; // no link at all is never a referrer
        }
        TransferRequest request{.url = url("https://example.com/file"), .referrer = *parsed, .label = "x"};
        EXPECT_EQ(request.refererHeader(), nullopt) << referrer;
    }
    TransferRequest web{.url = url("https://example.com/file"), .referrer = url("HTTP://example.com/p"), .label = "x"};
    EXPECT_TRUE(web.refererHeader().has_value()) << "the scheme in any letter case";
}

TEST(TransferRequest, ComparesFieldByField) {
    TransferRequest a{.url = url("https://example.com/a"), .from = 0, .ifRange = "\"v1\"", .label = "x"};
    TransferRequest b = a;
    EXPECT_EQ(a, b);
    b.ifRange = "\"v2\"";
    EXPECT_NE(a, b);
}

TEST(TransferResponse, LooksHeadersUpInAnyLetterCaseAndKeepsValues) {
    TransferResponse response(206, url("https://cdn.example.com/file.zip"),
                              {{"Content-Length", "1234"}, {"X-Note", "Mixed Case  Value"}});
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.url, url("https://cdn.example.com/file.zip"));
    for (const char* name : {"content-length", "Content-Length", "CONTENT-LENGTH", "cOnTeNt-LeNgTh"}) {
        EXPECT_EQ(response[name], "1234") << name;
    }
    EXPECT_EQ(response["x-note"], "Mixed Case  Value");
    EXPECT_EQ(response["etag"], nullopt);
    EXPECT_EQ(response.headers().count("content-length"), 1u);
    EXPECT_EQ(response.headers().count("Content-Length"), 0u);
}

TEST(TransferResponse, KeepsTheFirstOfTwoNamesThatDifferOnlyInCase) {
    TransferResponse response(200, url("https://example.com/a"), {{"ETag", "\"first\""}, {"etag", "\"second\""}});
    EXPECT_EQ(response["etag"], "\"first\"");
    EXPECT_EQ(response.headers().size(), 1u);
}

TEST(TransferResponse, ChangesHeadersUnderLowerCaseNames) {
    TransferResponse response(416, url("https://example.com/a"), {{"Content-Range", "bytes */0"}});
    response.setHeader("Content-Length", "0");
    response.removeHeader("CONTENT-RANGE");
    EXPECT_EQ(response.headers(), (TransferResponse::Headers{{"content-length", "0"}}));
}

TEST(TransferResponse, TakesItsValidatorsFromTheHeaders) {
    TransferResponse both(200, url("https://example.com/a"),
                          {{"ETag", "W/\"abc\""}, {"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}});
    EXPECT_EQ(both.validators().etag, "W/\"abc\"");
    EXPECT_EQ(both.validators().lastModified, "Wed, 21 Oct 2015 07:28:00 GMT");
    TransferResponse neither(200, url("https://example.com/a"));
    EXPECT_EQ(neither.validators().etag, nullopt);
    EXPECT_EQ(neither.validators().lastModified, nullopt);
}

TEST(TransferResponse, ParsesItsContentRange) {
    auto range = withHeader("Content-Range", "bytes 100-199/1000").contentRange();
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 100);
    EXPECT_EQ(range->last, 199);
    EXPECT_EQ(range->total, 1000);
    EXPECT_EQ(withHeader("Content-Range", "bytes 0-9/*").contentRange()->total, nullopt);
    EXPECT_EQ(withHeader("Content-Range", "bytes */1000").contentRange(), nullopt);
    EXPECT_EQ(withHeader("Content-Range", "nonsense").contentRange(), nullopt);
    EXPECT_EQ(TransferResponse(206, url("https://example.com/a")).contentRange(), nullopt);
}

// Test names stay plain ASCII: other bytes are written as \xNN.
std::string escaped(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x21 && c < 0x7f && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        }
    }
    return out + "\"";
}

struct EncodingCase {
    std::optional<std::string> value;
    bool encoded;
};

void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << (c.value ? escaped(*c.value) : "absent");
}

class TransferResponseEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(TransferResponseEncoding, CountsEveryCodingButIdentity) {
    const auto& c = GetParam();
    TransferResponse response =
        c.value ? withHeader("Content-Encoding", *c.value) : TransferResponse(200, url("https://example.com/a"));
    EXPECT_EQ(response.isEncoded(), c.encoded);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferResponseEncoding,
                         testing::ValuesIn(std::vector<EncodingCase>{
                             {"gzip", true},
                             {"br", true},
                             {"identity, gzip", true},
                             {"x-custom", true},
                             {"identity", false},
                             {"IDENTITY", false},
                             {"  Identity\t", false},
                             {"\u00a0identity\u2003", false},
                             {"", false},
                             {"   ", false},
                             {nullopt, false},
                             // Line breaks are not white space to trim here.
                             {"identity\n", true},
                         }));

struct LengthCase {
    std::string value;
    std::optional<std::int64_t> length;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << escaped(c.value);
}

class TransferResponseLength : public testing::TestWithParam<LengthCase> {};

TEST_P(TransferResponseLength, ReadsASignedDecimalNumber) {
    EXPECT_EQ(withHeader("Content-Length", GetParam().value).contentLength(), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferResponseLength,
                         testing::ValuesIn(std::vector<LengthCase>{
                             {"1234", 1234},
                             {"  1234  ", 1234},
                             {"\t1234\t", 1234},
                             {"+12", 12},
                             {"-5", -5},
                             {"0", 0},
                             {"007", 7},
                             {"9223372036854775807", INT64_MAX},
                             {"-9223372036854775808", INT64_MIN},
                             {"12a", nullopt},
                             {"12 34", nullopt},
                             {"", nullopt},
                             {"   ", nullopt},
                             {"+", nullopt},
                             {"-", nullopt},
                             {"+-1", nullopt},
                             {"1.5", nullopt},
                             {"0x10", nullopt},
                             {"12345678901234567890", nullopt},
                             {"9223372036854775808", nullopt},
                             {std::string("12\0", 3), nullopt},
                             {"\u0661\u0662", nullopt}, // Arabic-Indic digits are no ASCII digits
                         }));

TEST(TransferResponse, FileLengthIsAPlainBodysNonNegativeLength) {
    struct Row {
        TransferResponse::Fields headers;
        std::optional<std::int64_t> length;
    };
    const std::vector<Row> rows{
        {{{"Content-Length", "1234"}}, 1234},
        {{{"Content-Length", "0"}}, 0},
        {{{"Content-Length", "-1"}}, nullopt},
        {{{"Content-Length", "12a"}}, nullopt},
        {{}, nullopt},
        {{{"Content-Length", "1234"}, {"Content-Encoding", "gzip"}}, nullopt},
        {{{"Content-Length", "1234"}, {"Content-Encoding", "identity"}}, 1234},
    };
    for (const Row& row : rows) {
        const TransferResponse response(200, url("https://example.com/a"), row.headers);
        SCOPED_TRACE(testing::PrintToString(response.headers()));
        EXPECT_EQ(response.fileLength(), row.length);
    }
}

TEST(TransferResponse, HasNoLengthWithoutTheHeader) {
    EXPECT_EQ(TransferResponse(200, url("https://example.com/a")).contentLength(), nullopt);
}

TEST(TransferResponse, SurvivesHostileHeaderText) {
    std::string binary("\xff\xfe\0\x80name", 8);
    TransferResponse response(200, url("https://example.com/a"),
                              {{binary, binary},
                               {"Content-Encoding", binary},
                               {"Content-Length", binary},
                               {"Content-Range", binary},
                               {"", ""}});
    EXPECT_EQ(response[binary], binary);
    EXPECT_TRUE(response.isEncoded());
    EXPECT_EQ(response.contentLength(), nullopt);
    EXPECT_EQ(response.contentRange(), nullopt);
    EXPECT_EQ(response[""], "");
}

} // namespace
