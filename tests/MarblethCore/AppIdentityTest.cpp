#include "MarblethCore/AppIdentity.h"

#include "support/ScopedIdentity.h"

#include <gtest/gtest.h>

namespace {

using MarblethCore::AppIdentity;
using MarblethCore::BundleInfo;
using System::Json::Value;
using TestSupport::ScopedIdentity;

struct BundleCase {
    const char* name;
    BundleInfo bundle;
    AppIdentity identity;
    std::string version;
};

const std::vector<BundleCase> bundleCases = {
    {"no information, no identifier", {std::nullopt, std::nullopt}, {"App", "quay.talvo.app", ""}, "?"},
    {"information that is no dictionary", {Value("Tool"), "a.b.c"}, {"App", "a.b.c", ""}, "?"},
    {"empty information", {Value::object(), "a.b.c"}, {"App", "a.b.c", ""}, "?"},
    {"entries that are not text",
     {Value{{"CFBundleName", 5}, {"CFBundleShortVersionString", 1.5}}, std::nullopt},
     {"App", "quay.talvo.app", ""},
     "?"},
    {"null entries",
     {Value{{"CFBundleName", nullptr}, {"CFBundleShortVersionString", nullptr}}, std::nullopt},
     {"App", "quay.talvo.app", ""},
     "?"},
    {"complete",
     {Value{{"CFBundleName", "Tool"}, {"CFBundleShortVersionString", "2.3"}}, "org.example.tool"},
     {"Tool", "org.example.tool", ""},
     "2.3"},
    {"empty texts count as given",
     {Value{{"CFBundleName", ""}, {"CFBundleShortVersionString", ""}}, ""},
     {"", "", ""},
     ""},
};

TEST(AppIdentityTest, DefaultsComeFromTheBundleWithFallbacks) {
    for (const auto& c : bundleCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppIdentity::fromBundle(c.bundle), c.identity);
        EXPECT_EQ(AppIdentity::versionOf(c.bundle), c.version);
    }
}

TEST(AppIdentityTest, TheBuildsBundleNamesTheApplication) {
    BundleInfo bundle = BundleInfo::main();
    EXPECT_EQ(bundle.text("CFBundleName"), "Rillvane");
    EXPECT_EQ(bundle.identifier, "quay.talvo.rillvane");
    auto version = bundle.text("CFBundleShortVersionString");
    ASSERT_TRUE(version);
    EXPECT_FALSE(version->empty());
    EXPECT_TRUE(bundle.text("CFBundleVersion"));
}

TEST(AppIdentityTest, CurrentStartsWithTheBundleDefaultsAndTakesTheApplicationsIdentity) {
    EXPECT_EQ(AppIdentity::current(), AppIdentity::fromBundle(BundleInfo::main()));
    EXPECT_EQ(AppIdentity::current().repository, "");
    {
        ScopedIdentity scope({"Tool", "org.example.tool", "owner/tool"});
        EXPECT_EQ(AppIdentity::current(), (AppIdentity{"Tool", "org.example.tool", "owner/tool"}));
        EXPECT_EQ(AppIdentity::current().newIssueURL().absoluteString(), "https://github.com/owner/tool/issues/new");
    }
    EXPECT_EQ(AppIdentity::current(), AppIdentity::fromBundle(BundleInfo::main()));
}

TEST(AppIdentityTest, VersionReadsTheRunningBundleNotTheIdentity) {
    AppIdentity identity{"Tool", "org.example.tool", ""};
    EXPECT_EQ(identity.version(), BundleInfo::main().text("CFBundleShortVersionString"));

    auto previous = AppIdentity::setBundleProvider([] { return BundleInfo{}; });
    EXPECT_EQ(identity.version(), "?");
    AppIdentity::setBundleProvider([] { return BundleInfo{Value{{"CFBundleShortVersionString", "9.9"}}, {}}; });
    EXPECT_EQ(identity.version(), "9.9");
    AppIdentity::setBundleProvider(previous);
}

TEST(AppIdentityTest, NewIssuePageIsBuiltFromTheRepository) {
    struct Case {
        std::string repository;
        std::string link;
    };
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
