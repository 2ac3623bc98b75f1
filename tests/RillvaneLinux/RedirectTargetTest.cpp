#include "RillvaneLinux/RedirectTarget.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(RedirectTarget, ResolvesTheLocationAndSendsUserInformationOnlyBackToItsOrigin) {
    struct Case {
        std::string base;
        std::string location;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {"http://a.example/dir/file", "other", "http://a.example/dir/other"},
        {"http://a.example/dir/file", "/top?q=1", "http://a.example/top?q=1"},
        {"http://a.example/f", "https://b.example/g", "https://b.example/g"},
        {"http://a.example/f", "/with space", "http://a.example/with%20space"},
        // The user's own name and password go on to the origin they were given for, and nowhere else.
        {"http://me:pw@a.example/f", "/g", "http://me:pw@a.example/g"},
        {"http://me:pw@a.example/f", "http://a.example:80/g", "http://a.example:80/g"},
        {"http://me:pw@a.example/f", "http://b.example/g", "http://b.example/g"},
        {"http://me:pw@a.example/f", "//b.example/g", "http://b.example/g"},
        // A name and password of the server's choosing reach no other origin: not another host, port or scheme.
        {"http://a.example/f", "http://admin:admin@192.168.1.1/reboot", "http://192.168.1.1/reboot"},
        {"http://a.example/f", "http://admin@b.example/g", "http://b.example/g"},
        {"http://a.example/f", "http://u:p@a.example:8080/g", "http://a.example:8080/g"},
        {"http://a.example/f", "https://u:p@a.example/g", "https://a.example/g"},
        {"http://a.example/f", "//u:p@b.example/g", "http://b.example/g"},
        {"http://me:pw@a.example/f", "http://me:pw@b.example/g", "http://b.example/g"},
        // Back to the origin that named them, they are that server's own business.
        {"http://a.example/f", "http://u:p@a.example/g", "http://u:p@a.example/g"},
        {"https://a.example/f", "https://u:p@a.example:443/g", "https://u:p@a.example:443/g"},
        {"http://a.example/f", "http://[::1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " -> " + c.location);
        EXPECT_EQ(RillvaneLinux::redirectTarget(c.base, c.location), c.target);
    }
}

} // namespace
