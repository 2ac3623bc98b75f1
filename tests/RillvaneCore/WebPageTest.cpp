/*
 * Checks how WebPage::isLikely turns a content type, a file name and an optional size into one yes
 * or no. A table of cases drives a single parameterised test, so covering another rule takes just
 * another row. A separate test feeds in malformed and very long strings, mostly to see that the
 * call returns at all.
 */
#include "RillvaneCore/WebPage.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

namespace WebPage = RillvaneCore::WebPage;

struct Case {
    std::string name;
    // A missing type (nullopt) and an empty one are separate rows, and both must give false.
    std::optional<std::string> contentType;
    std::string fileName;
    // Nullopt does not rule a page out: text/html with setup.zip is true without a size and at
    // 19,999,999, but false at 20,000,000.
    std::optional<std::int64_t> size;
    bool expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failure would show the struct as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class WebPageIsLikely : public testing::TestWithParam<Case> {};

TEST_P(WebPageIsLikely, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(WebPage::isLikely(c.contentType, c.fileName, c.size), c.expected);
}

// The type is the first non-empty piece between semicolons, and it is trimmed only after it is
// picked: ";;text/html" gives true, but " ;text/html" picks the lone space, which trims to
// nothing, and gives false. The names also become test names through the generator at the end, so
// they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WebPageIsLikely,
                         testing::ValuesIn(std::vector<Case>{
                             {"HtmlWithCharset", "text/html; charset=utf-8", "setup.zip", std::nullopt, true},
                             {"Xhtml", "application/xhtml+xml", "setup.zip", 100, true},
                             {"TypeInCapitals", "TEXT/HTML", "setup.zip", std::nullopt, true},
                             {"TypeWithWhiteSpace", " \ttext/html\u00a0;charset=utf-8", "setup.zip", std::nullopt,
                              true},
                             {"FirstNonEmptyPiece", ";;text/html", "setup.zip", std::nullopt, true},
                             {"NameWithoutExtension", "text/html", "download", std::nullopt, true},
                             {"DotFileHasNoExtension", "text/html", ".html", std::nullopt, true},
                             {"NameEndingInDot", "text/html", "page.", std::nullopt, true},
                             {"PageExtensionInCapitals", "text/html", "index.HTML", std::nullopt, false},
                             {"HtmExtension", "text/html", "index.htm", std::nullopt, false},
                             {"XhtmlExtension", "text/html", "a.xhtml", std::nullopt, false},
                             {"ShtmlExtension", "text/html", "a.shtml", std::nullopt, false},
                             {"MhtExtension", "text/html", "a.mht", std::nullopt, false},
                             {"MhtmlExtension", "text/html", "a.mhtml", std::nullopt, false},
                             {"OnlyLastExtensionCounts", "text/html", "index.html.zip", std::nullopt, true},
                             {"JustUnderSizeLimit", "text/html", "setup.zip", 19'999'999, true},
                             {"AtSizeLimit", "text/html", "setup.zip", 20'000'000, false},
                             {"NoContentType", std::nullopt, "setup.zip", std::nullopt, false},
                             {"OctetStream", "application/octet-stream", "setup.zip", std::nullopt, false},
                             {"PlainText", "text/plain", "setup.zip", std::nullopt, false},
                             {"EmptyType", "", "setup.zip", std::nullopt, false},
                             {"OnlySemicolons", ";;", "setup.zip", std::nullopt, false},
                             {"TypeWithSuffix", "text/html-fragment", "setup.zip", std::nullopt, false},
                             {"SpaceBeforeSemicolonOnly", " ;text/html", "setup.zip", std::nullopt, false},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST(WebPage, HostileValues) {
    std::vector<std::string> texts = {
        ""s,
        "\0"s,
        "text/html\0"s,
        "\xff\xfe"s,
        std::string(1 << 18, ';'),
        std::string(1 << 18, '.'),
        std::string(1 << 18, '\xc3'),
        "text/html;" + std::string(1 << 18, 'x'),
    };
    // No result is checked inside this loop; a call fails the test only by throwing, crashing or
    // hanging. The long strings have 262,144 characters each.
    for (const auto& text : texts) {
        WebPage::isLikely(text, text, std::nullopt);
        WebPage::isLikely("text/html", text, -1);
    }
    // The s suffix keeps the trailing NUL, so this type has 10 characters and must not equal the 9
    // of text/html, as it would if it were cut at the NUL.
    EXPECT_FALSE(WebPage::isLikely("text/html\0"s, "a.zip", std::nullopt));
    EXPECT_TRUE(WebPage::isLikely("text/html", "a.\xff", std::nullopt));
}

} // namespace
