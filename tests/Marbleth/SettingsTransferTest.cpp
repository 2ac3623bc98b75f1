/*
 * Takes settings out to a file and back in, directly and through the save, open and question
 * panels. The fixture plays the application: it holds the current settings, hands them out for an
 * export and counts how often an import replaces them. Panels are scripted, so a test sets the
 * answers beforehand and then reads which panels and alerts were shown. With panels, an import
 * reads and checks the file, asks the user, then reads the file again before replacing anything.
 * Refused files must leave the settings and the import log untouched.
 */
#include "Marbleth/SettingsTransfer.h"

#include "SettingsTestSupport.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/ScopedIdentity.h"
#include "support/ScriptedPanels.h"
#include "support/TempHome.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Marbleth::Alert;
using Marbleth::SettingsTransfer;
using SettingsTests::Prefs;
using System::Json::Value;

// Creates the file or replaces its contents. The stream is a temporary and closes at the end of
// the statement, so the bytes are on hand for the next read. The string goes out at its full
// length, zero bytes included.
void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

using TestSupport::ScriptedPanels;

class SettingsTransferTest : public ::testing::Test {
protected:
    // Lets debug messages of this category through as well, so that imports() can find the line an
    // import logs whatever its level.
    SettingsTransferTest() { log.sink().enableDebug("lifecycle"); }

    // Names are taken relative to the temporary home, so "Missing/Home.json" points into a folder
    // that does not exist.
    std::filesystem::path path(const std::string& name) const { return home.home() / name; }
    System::Url url(const std::string& name) const { return System::Url::file(path(name)); }

    // The messages of the one category that imports log under, in the order they came. An empty
    // result stands for no import.
    std::vector<std::string> imports() const {
        std::vector<std::string> lines;
        for (const auto& line : log.lines()) {
            if (line.category == "lifecycle") {
                lines.push_back(line.message);
            }
        }
        return lines;
    }

    TestSupport::TempHome home;
    // The name goes into exported files, the suggested file name and the texts users see, and an
    // import compares it with the file's own.
    TestSupport::ScopedIdentity identity{{"Rillvane", "quay.talvo.rillvane", "talvo/rillvane"}};
    TestSupport::LogCapture log;
    Prefs settings;
    // A count rather than a comparison of settings, so that a replacement by equal settings would
    // be noticed too.
    int replaced = 0;
    // Declared last, because its two functions work on the members above. The first hands out a
    // copy; the second is the one way an import reaches the settings.
    SettingsTransfer<Prefs> transfer{[this] { return settings; },
                                     [this](Prefs imported) {
                                         settings = std::move(imported);
                                         ++replaced;
                                     },
                                     "the settings"};
};

TEST_F(SettingsTransferTest, AnExportedFileImportsAsEqualSettings) {
    settings.volume = 2;
    settings.theme = "dark";
    settings.folder = "~/Incoming";
    // Kept aside because the settings are reset before the import.
    Prefs exported = settings;
    transfer.exportTo(url("Home.json"));

    Value file = System::Json::parse(TestSupport::fileText(path("Home.json")));
    EXPECT_EQ(file["app"], "Rillvane");
    // The version itself depends on the build, so its kind is checked and not its text. Likewise
    // the export time must parse, whatever it is.
    EXPECT_TRUE(file["version"].is_string());
    EXPECT_TRUE(System::Dates::parseIso8601(file["exported"].get<std::string>()).has_value());
    EXPECT_EQ(file["settings"], exported.toJson());
    // Parsing the file and printing it again gives the same bytes, so the file is in the fixed
    // pretty form and two exports can be compared line by line.
    EXPECT_EQ(TestSupport::fileText(path("Home.json")), MarblethCore::SettingsFileCoding::pretty(file));

    // Back to the defaults, so the equality below can come from nothing but the import.
    settings = Prefs{};
    transfer.importSettings(url("Home.json"));
    EXPECT_EQ(settings, exported);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(imports(), (std::vector<std::string>{"settings imported from a file"}));
}

TEST_F(SettingsTransferTest, ExportReplacesAnExistingFileWholeAndLeavesNothingBeside) {
    // Far longer than an export. If the new text were just written over the start, the rest of the
    // x's would follow it and the parse below would fail.
    write(path("Home.json"), std::string(100000, 'x'));
    transfer.exportTo(url("Home.json"));
    EXPECT_EQ(System::Json::parse(TestSupport::fileText(path("Home.json")))["settings"], settings.toJson());
    std::vector<std::string> names;
    // A helper file left behind by the writing would show up as a second name.
    for (const auto& entry : std::filesystem::directory_iterator(home.home())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Home.json"}));
}

TEST_F(SettingsTransferTest, ExportFailuresAreThrownWithTheSystemsWording) {
    struct Case {
        System::Url target;
        std::string description;
    };
    std::filesystem::create_directory(path("Folder"));
    // Opening a pipe for writing blocks until someone reads from it, so the export has to
    // recognise it by its kind; a test that hangs here has lost that check.
    ASSERT_EQ(::mkfifo(path("Pipe").c_str(), 0600), 0);
    std::vector<Case> cases = {
        {url("Missing/Home.json"), "No such file or directory"},
        {System::Url::file(path("Folder")), "Is a directory"},
        // Never replaced by the settings file.
        {System::Url::file(path("Pipe")), "It isn't a regular file"},
        {*System::Url::parse("https://example.com/Home.json"), "Invalid argument"},
    };
    for (const Case& c : cases) {
        try {
            transfer.exportTo(c.target);
            // Reached when nothing was thrown. It records the failure and lets the remaining
            // targets run.
            ADD_FAILURE() << c.target.absoluteString() << " was written";
        } catch (const MarblethCore::SettingsFileError& error) {
            EXPECT_EQ(std::string(error.what()), c.description) << c.target.absoluteString();
            EXPECT_EQ(error.kind(), MarblethCore::SettingsFileError::Kind::access);
        }
    }
    // A failed export leaves no traces: the missing folder is not created, nothing is put into the
    // existing one, and the pipe is still a pipe.
    EXPECT_FALSE(std::filesystem::exists(path("Missing")));
    EXPECT_TRUE(std::filesystem::is_empty(path("Folder")));
    EXPECT_TRUE(std::filesystem::is_fifo(path("Pipe")));
}

// A FIFO or a device where the settings file is meant is refused at once: nothing is read, nothing blocks.
TEST_F(SettingsTransferTest, ImportRefusesWhatIsNoRegularFile) {
    ASSERT_EQ(::mkfifo(path("Pipe").c_str(), 0600), 0);
    // Each would go wrong in its own way if it were read: the pipe waits for a writer, /dev/zero
    // has no end, and /dev/null reads as an empty file and would be reported as holding no
    // settings.
    for (const std::filesystem::path& special :
         {path("Pipe"), std::filesystem::path("/dev/zero"), std::filesystem::path("/dev/null")}) {
        try {
            transfer.importSettings(System::Url::file(special));
            ADD_FAILURE() << special << " was imported";
        } catch (const MarblethCore::SettingsFileError& error) {
            EXPECT_EQ(std::string(error.what()), "It isn't a regular file") << special;
        }
    }
    EXPECT_EQ(replaced, 0);
}

// What import makes of a file: the settings it holds, or the error users see; a refused file replaces nothing.
struct ImportCase {
    const char* name;
    std::optional<std::string> bytes; // absent: no file
    // Present for files that must be accepted; error then goes unused.
    std::optional<Prefs> imported;
    std::string error;
    friend void PrintTo(const ImportCase& c, std::ostream* out) { *out << c.name; }
};

class SettingsImport : public SettingsTransferTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(SettingsImport, AcceptsOnlySettingsOfThisApplication) {
    const ImportCase& c = GetParam();
    if (c.bytes) {
        write(path("In.json"), *c.bytes);
    }
    // Differs from the default 5 and from each volume in the table, so settings that were not
    // replaced cannot pass for imported ones.
    settings.volume = 1;
    if (c.imported) {
        transfer.importSettings(url("In.json"));
        EXPECT_EQ(settings, *c.imported);
        EXPECT_EQ(imports(), (std::vector<std::string>{"settings imported from a file"}));
        return;
    }
    try {
        transfer.importSettings(url("In.json"));
        ADD_FAILURE() << "imported";
    } catch (const std::exception& error) {
        // Caught as the base class, since a file that cannot be opened and one with wrong contents
        // need not throw the same type. description() turns either into the sentence shown to the
        // user.
        EXPECT_EQ(Marbleth::SettingsTransferSupport::description(error), c.error);
    }
    EXPECT_EQ(replaced, 0);
    EXPECT_TRUE(imports().empty());
}

// The other settings stay at their defaults, as in an import of a file that names just the volume:
// what it leaves out is not taken from the current settings.
Prefs volume(int v) {
    Prefs p;
    p.volume = v;
    return p;
}

// One sentence for whatever is not a settings file of this application, be it another program's
// export, broken JSON or an object without a known key.
const std::string notSettings = "This file doesn't have Rillvane settings in it.";

// A file may be an export with its wrapper or bare settings with at least one known key. In
// BrokenWrapperButBareKeys "yesterday" is no date, so the wrapper does not count and the outer
// volume 3 is taken, not the 7 inside. NulByte is 13 bytes, valid JSON plus a zero byte that alone
// gets it refused. In ASettingThatIsNull the null volume counts as absent, so the complaint is
// about the theme. 2.5 is described as a number because a whole one is wanted.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsImport,
    ::testing::Values(
        ImportCase{"SettingsFile",
                   R"({"app":"Rillvane","version":"1.0","exported":"2026-01-02T03:04:05Z","settings":{"volume":7}})",
                   volume(7), ""},
        ImportCase{"BareSettings", R"({"volume":8,"unknown":1})", volume(8), ""},
        ImportCase{"BrokenWrapperButBareKeys",
                   R"({"app":"Rillvane","exported":"yesterday","settings":{"volume":7},"volume":3})", volume(3), ""},
        ImportCase{"OtherApplication",
                   R"({"app":"Other","version":"1.0","exported":"2026-01-02T03:04:05Z","settings":{"volume":7}})",
                   std::nullopt, notSettings},
        ImportCase{"Array", R"([{"volume":7}])", std::nullopt, notSettings},
        ImportCase{"NotJson", "volume = 7", std::nullopt, notSettings},
        ImportCase{"Empty", "", std::nullopt, notSettings},
        ImportCase{"NulByte", std::string("{\"volume\":7}\0", 13), std::nullopt, notSettings},
        ImportCase{"InvalidUtf8", "{\"theme\":\"\xff\xfe\"}", std::nullopt, notSettings},
        ImportCase{"NoKnownKey", R"({"colour":"red"})", std::nullopt, notSettings},
        // A setting of the wrong kind is told by its name and what it should be, not in the decoder's words.
        ImportCase{"BareSettingsThatDoNotDecode", R"({"volume":"loud"})", std::nullopt,
                   "The setting \"volume\" should be a whole number, but the file has text there."},
        ImportCase{"AnExportWhoseSettingsDoNotDecode",
                   R"({"app":"Rillvane","version":"1.0","exported":"2026-01-02T03:04:05Z","settings":{"volume":2.5}})",
                   std::nullopt, "The setting \"volume\" should be a whole number, but the file has a number there."},
        ImportCase{"ASettingThatIsNull", R"({"volume":null,"theme":false})", std::nullopt,
                   "The setting \"theme\" should be text in quotes, but the file has true or false there."},
        ImportCase{"Missing", std::nullopt, std::nullopt, "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTransferTest, ExportWithPanelAsksForAPlaceAndReportsFailures) {
    // With no answer set the save panel counts as cancelled: no file and no alert follow.
    ScriptedPanels panels;
    transfer.exportWithPanel(panels); // cancelled
    // The application is brought to the front before the panel opens, so the panel does not come
    // up behind other windows.
    EXPECT_EQ(panels.calls, (std::vector<std::string>{"activate", "save"}));
    EXPECT_EQ(panels.savePanels.at(0), (Marbleth::SavePanel{"Rillvane Settings.json", {"json"}, true}));

    panels.saveAnswer = url("Chosen.json");
    transfer.exportWithPanel(panels);
    EXPECT_TRUE(std::filesystem::exists(path("Chosen.json")));
    EXPECT_TRUE(panels.alerts.empty());

    // The panel may return a place that cannot be written. The failure then ends in an alert and
    // is not thrown at the caller.
    panels.saveAnswer = url("Missing/Chosen.json");
    transfer.exportWithPanel(panels);
    ASSERT_EQ(panels.alerts.size(), 1u);
    EXPECT_EQ(panels.alerts[0],
              (Alert{Alert::Style::warning, "Couldn't export your settings", "No such file or directory", {}, {}}));
}

TEST_F(SettingsTransferTest, ImportWithPanelChecksThenAsksThenImports) {
    write(path("Home.json"), R"({"volume":9})");
    ScriptedPanels panels;
    transfer.importWithPanel(panels); // cancelled
    EXPECT_EQ(panels.calls, (std::vector<std::string>{"activate", "open"}));
    // All other options of the panel are left at their defaults, so the comparison would notice
    // one that had been switched on.
    Marbleth::OpenPanel oneJsonFile;
    oneJsonFile.allowedExtensions = {"json"};
    EXPECT_EQ(panels.openPanels.at(0), oneJsonFile);

    panels.openAnswer = url("Home.json");
    // Answers are positions in the alert's button list, which is "Replace", "Cancel": 1 cancels
    // and 0 replaces.
    panels.alertAnswer = [](const Alert&) { return 1; }; // Cancel
    transfer.importWithPanel(panels);
    ASSERT_EQ(panels.alerts.size(), 1u);
    EXPECT_EQ(panels.alerts[0], (Alert{Alert::Style::warning,
                                       "Replace your settings?",
                                       "Rillvane will use the settings in \u201cHome.json\u201d. Your current ones are "
                                       "replaced; export them first to keep a copy.",
                                       {"Replace", "Cancel"},
                                       {}}));
    EXPECT_EQ(replaced, 0);
    EXPECT_TRUE(imports().empty());

    // Closing the question without a button gives no position at all. That must count as no, since
    // replacing the settings cannot be undone.
    panels.alertAnswer = [](const Alert&) { return std::nullopt; }; // dismissed
    transfer.importWithPanel(panels);
    EXPECT_EQ(replaced, 0);

    panels.alertAnswer = [](const Alert&) { return 0; }; // Replace
    transfer.importWithPanel(panels);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(settings, volume(9));
    EXPECT_EQ(imports(), (std::vector<std::string>{"settings imported from a file"}));
    // One question for each of the three runs with a chosen file. A successful import shows no
    // further alert.
    EXPECT_EQ(panels.alerts.size(), 3u);
}

TEST_F(SettingsTransferTest, ImportWithPanelRefusesBeforeAskingAndShowsTheReason) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;
        std::string message;
    };
    std::vector<Case> cases = {
        {"Other.json", R"({"app":"Other","version":"1","exported":"2026-01-02T03:04:05Z","settings":{"volume":1}})",
         notSettings},
        {"List.json", "[]", notSettings},
        {"Gone.json", std::nullopt, "No such file or directory"},
    };
    for (const Case& c : cases) {
        if (c.bytes) {
            write(path(c.name), *c.bytes);
        }
        // New panels for each case, so the count of alerts starts from zero.
        ScriptedPanels panels;
        panels.openAnswer = url(c.name);
        transfer.importWithPanel(panels);
        // A single alert, and it is the refusal: the user is not asked to confirm a file that
        // could not be imported anyway.
        ASSERT_EQ(panels.alerts.size(), 1u) << c.name;
        EXPECT_EQ(panels.alerts[0], (Alert{Alert::Style::warning, "Couldn't import these settings", c.message, {}, {}}))
            << c.name;
    }
    EXPECT_EQ(replaced, 0);
}

TEST_F(SettingsTransferTest, AFileSpoiledWhileTheQuestionIsUpReplacesNothing) {
    write(path("Home.json"), R"({"volume":9})");
    ScriptedPanels panels;
    panels.openAnswer = url("Home.json");
    // The answer is given while the question is open, which is the moment to change the file. It
    // is 0 for whatever alert comes, so it agrees to the replacement and also closes the error
    // that follows.
    panels.alertAnswer = [&](const Alert& alert) -> std::optional<std::size_t> {
        if (alert.title == "Replace your settings?") {
            write(path("Home.json"), "spoiled");
        }
        return 0;
    };
    transfer.importWithPanel(panels);
    // First the question, as the file was good when checked, then the refusal, because the file is
    // read again after the answer. What was read before the question is not used for the import.
    ASSERT_EQ(panels.alerts.size(), 2u);
    EXPECT_EQ(panels.alerts[1].title, "Couldn't import these settings");
    EXPECT_EQ(panels.alerts[1].message, notSettings);
    EXPECT_EQ(replaced, 0);
}

TEST_F(SettingsTransferTest, TheQuestionNamesTheFileAsTheFileSystemDoes) {
    // In a URL the accent, the spaces and the # are written as percent escapes, and a bare # would
    // start a fragment. The question must show the name as it is on disk.
    std::string name = "R\u00e9glages de la maison #2.json";
    write(path(name), R"({"volume":9})");
    ScriptedPanels panels;
    panels.openAnswer = url(name);
    // Cancel is enough here, since just the wording of the question is checked.
    panels.alertAnswer = [](const Alert&) { return 1; };
    transfer.importWithPanel(panels);
    ASSERT_EQ(panels.alerts.size(), 1u);
    EXPECT_EQ(panels.alerts[0].message, "Rillvane will use the settings in \u201c" + name +
                                            "\u201d. Your current ones are replaced; export them first to keep a "
                                            "copy.");
}

} // namespace
