#include "RillvaneShell/RillvaneReport.h"

#include "DownloadEngine.h"
#include "RillvaneText/Format.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace DownloadTesting;
namespace RillvaneReport = RillvaneShell::RillvaneReport;
using RillvaneText::Format::progress;

namespace {

TEST(RillvaneReportTest, GivesTheCrashNoteItsThreePhrases) {
    const auto& wording = RillvaneReport::wording();
    EXPECT_EQ(wording.recovered, "your downloads carry on from the last bytes saved");
    EXPECT_EQ(wording.leftOut, "no links and no file names");
    EXPECT_EQ(wording.alsoHas, "your downloads (by number, with their sizes and states)");
}

TEST(RillvaneReportTest, SaysNoneWithoutDownloadsAndTheNetworkState) {
    Engine engine;
    RillvaneEngine::Config config;
    auto made = RillvaneReport::contribution(*engine.manager, config);
    EXPECT_EQ(made.status, "online");
    EXPECT_TRUE(made.setup.empty());
    ASSERT_EQ(made.sections.size(), 2u);
    EXPECT_EQ(made.sections[0].title, "Settings");
    EXPECT_EQ(made.sections[0].language, "json");
    EXPECT_EQ(made.sections[0].text, Marbleth::Diagnostics::json(config.toJson()));
    EXPECT_EQ(made.sections[1], (Marbleth::Diagnostics::Section{"Downloads", "None", ""}));

    engine.manager->setOnline(false);
    EXPECT_EQ(RillvaneReport::contribution(*engine.manager, config).status, "offline");
}

TEST(RillvaneReportTest, SummarisesEachDownloadWithoutLinksOrNames) {
    auto list = mixedList();
    // Those that don't start by themselves, so their states stay as saved.
    std::vector<DownloadRecord> kept{list[0], list[1], list[2], list[3]};
    Engine engine(kept);
    const auto made = RillvaneReport::contribution(*engine.manager, RillvaneEngine::Config());
    const std::string expected = "download 1: finished, " + progress(kept[0]) + ", one piece\n" +
                                 "download 2: failed, " + progress(kept[1]) +
                                 ", one piece, \u201CThe server said the file isn't there.\u201D\n" +
                                 "download 3: paused, " + progress(kept[2]) + ", resumable, 2 pieces\n" +
                                 "download 4: link-expired, " + progress(kept[3]) + ", one piece";
    EXPECT_EQ(made.sections.at(1).text, expected);
    EXPECT_EQ(made.sections.at(1).text.find("file1"), std::string::npos);
    EXPECT_EQ(made.sections.at(1).text.find("example"), std::string::npos);
    EXPECT_EQ(made.sections.at(1).text.find("part.iso"), std::string::npos);
}

TEST(RillvaneReportTest, WritesTheDownloadFolderWithTheHomeFolderAsATilde) {
    struct Example {
        std::string folder;
        std::string home;
        std::string shown;
    };
    const std::vector<Example> examples{
        {"/home/ann/Downloads", "/home/ann", "~/Downloads"},
        {"/home/ann/Downloads", "/home/ann/", "~/Downloads"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/anna/Downloads", "/home/ann", "/home/anna/Downloads"},
        {"/media/disk/Downloads", "/home/ann", "/media/disk/Downloads"},
        {"/srv/x", "/", "/srv/x"},
        {"relative/place", "/home/ann", "relative/place"},
        {"", "/home/ann", ""},
    };
    for (const auto& example : examples) {
        EXPECT_EQ(RillvaneReport::standardFolder(example.folder, example.home), example.shown) << example.folder;
    }
}

TEST(RillvaneReportTest, TheSettingsSectionShowsATildeFolderAndAFullPathInsideHomeAlike) {
    TestSupport::TempHome home;
    Engine engine;
    for (const std::string& folder : {std::string("~/Fetched"), (home.home() / "Fetched").string()}) {
        RillvaneEngine::Config config;
        config.folder = folder;
        const auto made = RillvaneReport::contribution(*engine.manager, config);
        RillvaneEngine::Config shown;
        shown.folder = "~/Fetched";
        EXPECT_EQ(made.sections.at(0).text, Marbleth::Diagnostics::json(shown.toJson())) << folder;
    }
    RillvaneEngine::Config elsewhere;
    elsewhere.folder = "/media/disk";
    EXPECT_EQ(RillvaneReport::contribution(*engine.manager, elsewhere).sections.at(0).text,
              Marbleth::Diagnostics::json(elsewhere.toJson()));
}

} // namespace
