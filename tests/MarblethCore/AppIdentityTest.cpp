/*
 * Checks how an application's name, identifier and version are taken from its build information,
 * and how the page for a new issue is formed from its repository. A table covers absent, mistyped
 * and empty entries, and further tests look at the real build's information. The current identity
 * and the build info provider are shared by the whole process, so a test that replaces one puts it
 * back before it ends.
 */
#include "MarblethCore/AppIdentity.h"

#include "support/ScopedIdentity.h"

#include <gtest/gtest.h>

namespace {

using MarblethCore::AppIdentity;
using MarblethCore::BuildInfo;
using System::Json::Value;
using TestSupport::ScopedIdentity;

// The build pairs optional information with an optional identifier. The last field of the expected
// identity is the repository, which stays empty because build information does not supply it.
struct BuildCase {
    const char* name;
    BuildInfo build;
    AppIdentity identity;
    std::string version;
};

// Fallbacks apply to each value separately, and only where it is absent or not text: information
// that is no dictionary still keeps the identifier "a.b.c". An empty text is a given value and
// passes through unchanged.
const std::vector<BuildCase> buildCases = {
    {"no information, no identifier", {std::nullopt, std::nullopt}, {"App", "quay.talvo.app", ""}, "?"},
    {"information that is no dictionary", {Value("Tool"), "a.b.c"}, {"App", "a.b.c", ""}, "?"},
    {"empty information", {Value::object(), "a.b.c"}, {"App", "a.b.c", ""}, "?"},
    {"entries that are not text",
     {Value{{"name", 5}, {"version", 1.5}}, std::nullopt},
     {"App", "quay.talvo.app", ""},
     "?"},
    {"null entries",
     {Value{{"name", nullptr}, {"version", nullptr}}, std::nullopt},
     {"App", "quay.talvo.app", ""},
     "?"},
    {"complete",
     {Value{{"name", "Tool"}, {"version", "2.3"}}, "org.example.tool"},
     {"Tool", "org.example.tool", ""},
     "2.3"},
    {"empty texts count as given", {Value{{"name", ""}, {"version", ""}}, ""}, {"", "", ""}, ""},
};

TEST(AppIdentityTest, DefaultsComeFromTheBuildInfoWithFallbacks) {
    for (const auto& c : buildCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppIdentity::fromBuildInfo(c.build), c.identity);
        EXPECT_EQ(AppIdentity::versionOf(c.build), c.version);
    }
}

TEST(AppIdentityTest, TheBuildsInfoNamesTheApplication) {
    BuildInfo build = BuildInfo::main();
    EXPECT_EQ(build.text("name"), "Rillvane");
    EXPECT_EQ(build.identifier, "quay.talvo.rillvane");
    auto version = build.text("version");
    // Guards the dereference below. The version and build number are not compared with fixed
    // values, so a new release does not break the test.
    ASSERT_TRUE(version);
    EXPECT_FALSE(version->empty());
    EXPECT_TRUE(build.text("build"));
}

TEST(AppIdentityTest, CurrentStartsWithTheBuildDefaultsAndTakesTheApplicationsIdentity) {
    EXPECT_EQ(AppIdentity::current(), AppIdentity::fromBuildInfo(BuildInfo::main()));
    EXPECT_EQ(AppIdentity::current().repository, "");
    {
        // The identity is replaced only within this block; the check after it shows that the
        // build's defaults are back.
        ScopedIdentity scope({"Tool", "org.example.tool", "owner/tool"});
        EXPECT_EQ(AppIdentity::current(), (AppIdentity{"Tool", "org.example.tool", "owner/tool"}));
        EXPECT_EQ(AppIdentity::current().newIssueURL().absoluteString(), "https://github.com/owner/tool/issues/new");
    }
    EXPECT_EQ(AppIdentity::current(), AppIdentity::fromBuildInfo(BuildInfo::main()));
}

// The identity holds no version of its own. It asks the provider on each call, so one unchanged
// object gives three different answers here.
TEST(AppIdentityTest, VersionReadsTheRunningBuildNotTheIdentity) {
    AppIdentity identity{"Tool", "org.example.tool", ""};
    EXPECT_EQ(identity.version(), BuildInfo::main().text("version"));

    // Keep this returned provider for the final call. The one returned by the second replacement
    // would be the empty build, so it is ignored.
    auto previous = AppIdentity::setBuildInfoProvider([] { return BuildInfo{}; });
    EXPECT_EQ(identity.version(), "?");
    AppIdentity::setBuildInfoProvider([] { return BuildInfo{Value{{"version", "9.9"}}, {}}; });
    EXPECT_EQ(identity.version(), "9.9");
    AppIdentity::setBuildInfoProvider(previous);
}

TEST(AppIdentityTest, NewIssuePageIsBuiltFromTheRepository) {
    struct Case {
        std::string repository;
        std::string link;
    };
    // The slash between owner and name stays, while a space becomes %20 and a quote %22. The
    // explicit length of 3 keeps the zero byte in the text, and bytes that are not UTF-8 are
    // escaped one by one.
    const std::vector<Case> cases = {
        {"owner/name", "https://github.com/owner/name/issues/new"},
        {"", "https://github.com//issues/new"},
        {"some-one/my_app.v2", "https://github.com/some-one/my_app.v2/issues/new"},
        // Text that could not stand in a link is escaped rather than making no link.
        {"own er/na\"me", "https://github.com/own%20er/na%22me/issues/new"},
        {std::string("a\0b", 3), "https://github.com/a%00b/issues/new"},
        {"\xff/\xfe", "https://github.com/%FF/%FE/issues/new"},
    };
    for (const auto& c : cases) {
        AppIdentity identity{"Tool", "org.example.tool", c.repository};
        auto url = identity.newIssueURL();
        EXPECT_EQ(url.absoluteString(), c.link);
        EXPECT_EQ(url.scheme(), "https");
    }
}

} // namespace
