/*
 * Checks the engine's loggers and the identity the application gives for itself. A logger is
 * called with a function that makes the text, and a capture set up beforehand gathers the lines by
 * category.
 */
#include "RillvaneEngine/Log.h"

#include "support/Engine/EngineLogCapture.h"

#include <gtest/gtest.h>
#include <string>

namespace {

namespace Log = RillvaneEngine::Log;

TEST(EngineLog, HasOneLoggerPerDownloadSideCategory) {
    EXPECT_EQ(Log::downloads().category(), "downloads");
    EXPECT_EQ(Log::transfers().category(), "transfers");
    EXPECT_EQ(Log::files().category(), "files");
    EXPECT_EQ(Log::network().category(), "network");
    EXPECT_EQ(Log::lifecycle().category(), "lifecycle");
    // Made once: every use is the same logger.
    EXPECT_EQ(&Log::downloads(), &Log::downloads());
}

TEST(EngineLog, WritesOrdinaryMessagesUnderItsCategory) {
    TestSupport::EngineLogCapture capture;
    Log::downloads()([] { return std::string("download 3 finished"); });
    Log::network()([] { return std::string("offline"); });
    EXPECT_EQ(capture.messages("downloads"), (std::vector<std::string>{"download 3 finished"}));
    EXPECT_TRUE(capture.contains("network", "offline"));
    // Asserted, since reading the first line of an empty list would be out of range.
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0].level, MarblethCore::LogLevel::debug);
}

TEST(EngineLog, NamesTheApplication) {
    const MarblethCore::AppIdentity& identity = RillvaneEngine::rillvaneIdentity();
    EXPECT_EQ(identity.name, "Rillvane");
    EXPECT_EQ(identity.bundleID, "quay.talvo.rillvane");
    auto slash = identity.repository.find('/');
    ASSERT_NE(slash, std::string::npos);
    // The repository has to be two parts around a single slash. For a/b the slash is at 1 and the
    // size is 3, which passes, while a/ fails because 2 is not less than 2.
    EXPECT_GT(slash, 0u);
    EXPECT_LT(slash + 1, identity.repository.size());
    EXPECT_EQ(identity.repository.find('/', slash + 1), std::string::npos);
}

} // namespace
