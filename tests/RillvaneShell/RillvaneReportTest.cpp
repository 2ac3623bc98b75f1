/*
 * Checks what the app adds to a diagnostic report: the network state, a Settings section and a
 * Downloads section, with links, names and the home folder's path kept out.
 * RillvaneReport::contribution makes these from the engine's views and a config, and the tests
 * reach the sections by position, settings at 0 and downloads at 1. The two helpers that hide
 * text, withoutNames and standardFolder, are also tried alone over tables of examples. Expected
 * texts use the same progress and json functions as the rest of the program, so a change in number
 * or JSON style doesn't fail these tests.
 */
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
    // Nothing is set up first: a fresh engine counts as online and has no downloads, and an empty
    // list is worded "None" rather than left out.
    auto made = RillvaneReport::contribution(engine.views(), config);
    EXPECT_EQ(made.status, "online");
    EXPECT_TRUE(made.setup.empty());
    // Ends the test on a wrong count, since the lines below index both sections.
    ASSERT_EQ(made.sections.size(), 2u);
    EXPECT_EQ(made.sections[0].title, "Settings");
    EXPECT_EQ(made.sections[0].language, "json");
    EXPECT_EQ(made.sections[0].text, Marbleth::Diagnostics::json(config.toJson()));
    EXPECT_EQ(made.sections[1], (Marbleth::Diagnostics::Section{"Downloads", "None", ""}));

    // The state is read at each call, so a second contribution from the same engine shows the
    // change.
    engine.manager->setOnline(false);
    EXPECT_EQ(RillvaneReport::contribution(engine.views(), config).status, "offline");
}

TEST(RillvaneReportTest, SummarisesEachDownloadWithoutLinksOrNames) {
    auto list = mixedList();
    // Those that don't start by themselves, so their states stay as saved.
    std::vector<DownloadRecord> kept{list[0], list[1], list[2], list[3]};
    Engine engine(kept);
    const auto made = RillvaneReport::contribution(engine.views(), RillvaneEngine::Config());
    // One line a download: number, state name, progress, then the pieces. "resumable" and a plural
    // come with the download of two pieces, a failure adds its reason in curly quotes at the end,
    // and the lines are joined by line breaks with none after the last.
    const std::string expected = "download 1: finished, " + progress(kept[0]) + ", one piece\n" +
                                 "download 2: failed, " + progress(kept[1]) +
                                 ", one piece, \u201CThe server said the file isn't there.\u201D\n" +
                                 "download 3: paused, " + progress(kept[2]) + ", resumable, 2 pieces\n" +
                                 "download 4: link-expired, " + progress(kept[3]) + ", one piece";
    EXPECT_EQ(made.sections.at(1).text, expected);
    // The equality above already rules these three out. They state the promise apart from the
    // wording, so it still holds when the expected text is edited.
    EXPECT_EQ(made.sections.at(1).text.find("file1"), std::string::npos);
    EXPECT_EQ(made.sections.at(1).text.find("example"), std::string::npos);
    EXPECT_EQ(made.sections.at(1).text.find("part.iso"), std::string::npos);
}

// A failure's reason may name what the report promises to leave out: the download's own names and links go, each
// as the marker, and the sentence around them stays.
TEST(RillvaneReportTest, AFailuresReasonLosesTheDownloadsNamesLinksAndPathsAndKeepsItsSentence) {
    // Handed to withoutNames as an argument, so the result doesn't depend on the account that runs
    // the test.
    const std::filesystem::path home = "/home/ann";
    // The folder lies two levels below the home folder, so the cases can check that the folder
    // above the download's own, Work, is hidden as well.
    RillvaneCore::DownloadRecord record(7, *System::Url::parse("https://files.example.org/get?id=9"),
                                        System::Url::file(home / "Work" / "SecretProject", true), std::nullopt,
                                        System::Date());
    record.name = "plans.iso";
    record.partial = System::Url::file(home / "Work" / "SecretProject" / "plans.iso.rillvane");
    record.file = System::Url::file(home / "Work" / "SecretProject" / "plans (1).iso");
    // Keeps the link and name of the first record but lies outside the home folder, where the
    // report has no home path to measure from.
    RillvaneCore::DownloadRecord outside = record;
    outside.folder = System::Url::file("/srv/Shared/Board Minutes", true);
    // Without this the copy would still have a partial file under the home folder.
    outside.partial.reset();
    outside.file = System::Url::file("/srv/Shared/Board Minutes/plans.iso");
    struct Case {
        const RillvaneCore::DownloadRecord* record;
        std::string reason;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {&record,
         "Its SHA-256 doesn't match the one given, so it may not be the file you meant to get. It's in SecretProject; "
         "don't open it unless you know why.",
         "Its SHA-256 doesn't match the one given, so it may not be the file you meant to get. It's in [removed]; "
         "don't open it unless you know why."},
        {&record, "Couldn't write plans.iso.rillvane in Work: the disk is full.",
         "Couldn't write [removed] in [removed]: the disk is full."},
        {&record, "The file plans (1).iso was moved away.", "The file [removed] was moved away."},
        {&record, "files.example.org said no (https://files.example.org/get?id=9).", "[removed] said no ([removed])."},
        {&record, "Couldn't open /home/ann/Work/SecretProject/plans.iso: no such file.",
         "Couldn't open [removed]: no such file."},
        // A name only within a longer word is no name; the words of the sentence stay.
        {&record, "The Workshop copy of plans.isolated failed.", "The Workshop copy of plans.isolated failed."},
        {&outside, "Couldn't write into /srv/Shared/Board Minutes: read-only.",
         "Couldn't write into [removed]: read-only."},
        {&outside, "It's in Board Minutes, under Shared.", "It's in [removed], under [removed]."},
        {&outside, "Couldn't move /srv/Shared/Board Minutes/plans.iso aside.", "Couldn't move [removed] aside."},
        // The top folder outside the home folder is no name of the download's.
        {&outside, "The srv disk is full.", "The srv disk is full."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RillvaneReport::withoutNames(c.reason, *c.record, home), c.shown) << c.reason;
    }
}

TEST(RillvaneReportTest, WritesTheDownloadFolderWithTheHomeFolderAsATilde) {
    struct Example {
        std::string folder;
        std::string home;
        std::string shown;
    };
    // The home folder must match up to a separator: "/home/anna/Downloads" begins with the letters
    // of "/home/ann" but isn't inside it, so it stays whole. A slash at the end of the home folder
    // changes nothing, and the home folder itself becomes a bare "~". With "/" as home every full
    // path would be inside it, yet "/srv/x" is left alone. Relative and empty folders come back as
    // they are.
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
    // contribution takes no home folder as an argument, so the temporary one has to be in place
    // before it is called.
    TestSupport::TempHome home;
    Engine engine;
    for (const std::string& folder : {std::string("~/Fetched"), (home.home() / "Fetched").string()}) {
        RillvaneEngine::Config config;
        config.folder = folder;
        const auto made = RillvaneReport::contribution(engine.views(), config);
        // Differs from a default config in the folder alone. Comparing the whole JSON therefore
        // also shows that the other settings pass through unchanged.
        RillvaneEngine::Config shown;
        shown.folder = "~/Fetched";
        EXPECT_EQ(made.sections.at(0).text, Marbleth::Diagnostics::json(shown.toJson())) << folder;
    }
    // A folder outside the home folder is shown in full, as it was set.
    RillvaneEngine::Config elsewhere;
    elsewhere.folder = "/media/disk";
    EXPECT_EQ(RillvaneReport::contribution(engine.views(), elsewhere).sections.at(0).text,
              Marbleth::Diagnostics::json(elsewhere.toJson()));
}

} // namespace
