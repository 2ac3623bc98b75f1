#include "RillvaneLinux/RedirectChain.h"

#include "RillvaneLinux/CurlFailure.h"
#include "RillvaneLinux/CurlTransfer.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using RillvaneLinux::RedirectChain;
namespace CurlFailure = RillvaneLinux::CurlFailure;

TEST(RedirectChain, AsksOnlyWebLinks) {
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases{
        {"http://a.example/f", std::nullopt},
        {"https://a.example/f", std::nullopt},
        {"ftp://a.example/f", CurlFailure::otherScheme},
        {"file:///etc/passwd", CurlFailure::otherScheme},
        {"not a link", CurlFailure::noLink},
    };
    for (const auto& [link, refusal] : cases) {
        EXPECT_EQ(RedirectChain(link).refusal(), refusal) << link;
    }
}

TEST(RedirectChain, FollowsEachRedirectToWhereItSendsTheRequest) {
    RedirectChain chain("http://a.example/dir/file");
    EXPECT_EQ(chain.follow("other"), std::nullopt);
    EXPECT_EQ(chain.url(), "http://a.example/dir/other");
    EXPECT_EQ(chain.follow("https://b.example/g"), std::nullopt);
    EXPECT_EQ(chain.url(), "https://b.example/g");
    // Where a redirect leads is asked as any link is: a server can't send the request to a file.
    EXPECT_EQ(chain.follow("file:///etc/passwd"), std::nullopt);
    EXPECT_EQ(chain.refusal(), CurlFailure::otherScheme);
}

TEST(RedirectChain, NeverGoesBackNorPastTheLimit) {
    RedirectChain back("http://a.example/1");
    EXPECT_EQ(back.follow("/2"), std::nullopt);
    EXPECT_EQ(back.follow("/1"), CurlFailure::inCircles);
    EXPECT_EQ(back.url(), "http://a.example/2");

    RedirectChain itself("http://a.example/1");
    EXPECT_EQ(itself.follow("/1"), CurlFailure::inCircles);

    RedirectChain long_("http://a.example/0");
    for (int hop = 1; hop <= RillvaneLinux::CurlTransfer::maxRedirects; ++hop) {
        EXPECT_EQ(long_.follow("/" + std::to_string(hop)), std::nullopt) << hop;
    }
    EXPECT_EQ(long_.follow("/last"), CurlFailure::inCircles);
    EXPECT_EQ(long_.url(), "http://a.example/" + std::to_string(RillvaneLinux::CurlTransfer::maxRedirects));
}

TEST(RedirectChain, ALocationThatMakesNoLinkEndsTheChainWhereItWas) {
    RedirectChain chain("http://a.example/f");
    EXPECT_EQ(chain.follow("http://[bad"), CurlFailure::noLink);
    EXPECT_EQ(chain.url(), "http://a.example/f");
}

} // namespace
