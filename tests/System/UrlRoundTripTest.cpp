#include "System/Unicode.h"
#include "System/Url.h"
#include "support/LinkCases.h"

#include <gtest/gtest.h>
#include <iostream>
#include <string>

using System::Url;

namespace {

bool hostIsSound(const std::string& host) {
    if (!System::Unicode::isValidUtf8(host)) {
        return false;
    }
    for (char32_t c : System::Unicode::codePoints(host)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            return false;
        }
    }
    return true;
}

} // namespace

// A link whose host decodes to a control character or to bytes that are no UTF-8 would be written into the saved
// list as it decodes, and refused when the list is read again.
TEST(UrlRoundTripTest, HostsWithControlsOrInvalidUtf8AreRefused) {
    const char* refused[] = {
        "http://ho%7Fst/",
        "https://example.com%80/",
        "https://example.com%A0/",
        "http://ho%00st/",
        "http://a%0Ab/",
        "http://a%09b/",
        "http://a%1Fb/",
        "http://a%C2%85b/",
        "http://a%C2%9Fb/",
        "https://%FF/",
        "https://%C3/",
        "http://a%ED%A0%80b/",
        "http://ho\x7Fst/",
        "http://a\xC2\x85"
        "b/",
        "http://\xFF/",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
    const char* kept[] = {"http://ex%41mple.com/", "https://%e2%98%83/", "http://a%C2%A0b/", "https://example.com/%7F"};
    for (const char* text : kept) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(Url::parse(url->absoluteString()), url) << text;
    }
}

// Every link of the public test data that is taken reads back as the same link, with a host that can be written;
// whatever is refused is refused without throwing.
TEST(UrlRoundTripTest, EveryAcceptedLinkOfThePublicDataReadsBackEqual) {
    const auto cases = TestSupport::publicLinkCases();
    ASSERT_GT(cases.size(), 300u);
    int accepted = 0;
    int asTheStandardReadsIt = 0;
    for (const auto& c : cases) {
        std::optional<Url> url;
        ASSERT_NO_THROW(url = Url::parse(c.input)) << c.input;
        if (!url) {
            continue;
        }
        ++accepted;
        asTheStandardReadsIt += !c.standardRefuses && url->absoluteString() == c.standardLink;
        const auto again = Url::parse(url->absoluteString());
        ASSERT_TRUE(again) << c.input << " -> " << url->absoluteString();
        EXPECT_EQ(*again, *url) << c.input;
        EXPECT_EQ(again->absoluteString(), url->absoluteString()) << c.input;
        if (url->host()) {
            EXPECT_TRUE(hostIsSound(*url->host())) << c.input;
        }
    }
    // Most ordinary links are taken, many of them exactly as the URL Standard reads them (paths here keep their dot
    // segments, and hosts keep the case of their escapes).
    EXPECT_GT(accepted, 150);
    EXPECT_GT(asTheStandardReadsIt, 50);
    std::cout << "public link cases: " << cases.size() << ", accepted " << accepted << ", as the standard reads them "
              << asTheStandardReadsIt << "\n";
}
