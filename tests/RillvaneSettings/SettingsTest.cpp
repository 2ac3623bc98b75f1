/*
 * Exercises the settings store against a real defaults file in a temporary home. A test changes or
 * imports a Config through Settings, then compares the config in memory with the JSON that a
 * separately opened defaults object finds on disk. A marker planted in the file tells whether the
 * store wrote at all. Imports go through a JSON file in the home and either replace the config or
 * throw a SettingsFileError, whose exact wording is part of what is checked, and a refusal must
 * leave the earlier config standing.
 */
#include "RillvaneSettings/Settings.h"

#include "RillvaneEngine/Log.h"
#include "support/ScopedIdentity.h"
#include "support/TempHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using RillvaneEngine::Config;
using RillvaneSettings::Settings;
using System::Json::Value;

class SettingsTest : public ::testing::Test {
protected:
    std::filesystem::path defaultsFile() const { return home.config() / "Rillvane" / "defaults.json"; }
    std::optional<Value> stored() const {
        // Opens the file anew instead of asking `defaults`, so the answer is what reached the disk
        // and not what the store's own object holds in memory. Empty when nothing is stored under
        // the key.
        auto bytes = System::Defaults(defaultsFile()).data("config");
        return bytes ? std::optional<Value>(System::Json::parse(*bytes)) : std::nullopt;
    }
    // Whether the defaults file has been written since `mark()`: the store's defaults object doesn't know the
    // marker, so any write it makes drops it.
    void mark() const { System::Defaults(defaultsFile()).setString("test.marker", "unwritten"); }
    bool written() const { return !System::Defaults(defaultsFile()).string("test.marker"); }

    // Sets the folder text through a store on the shared `defaults` and returns the folder it
    // resolves to. Nothing but the folder is changed, and std::nullopt clears the setting, so
    // calls in a row don't depend on each other's text.
    System::Url folderFor(std::optional<std::string> text) {
        Settings settings(Settings::defaultsKey, defaults);
        settings.change([&](Config& config) { config.folder = text; });
        return settings.folder();
    }

    // The order of these members matters: they are built from top to bottom, and `defaults` calls
    // defaultsFile(), which reads `home`. Moved above `home`, it would use an object that isn't
    // built yet.
    TestSupport::TempHome home;
    TestSupport::ScopedIdentity identity{RillvaneEngine::rillvaneIdentity()};
    System::Defaults defaults{defaultsFile()};
};

TEST_F(SettingsTest, KeepsTheConfigAsDataUnderConfigRewrittenOnceInTheCurrentForm) {
    // An old form of the settings: a number of connections out of range, a member the config
    // doesn't have, and one ordinary value.
    System::Defaults(defaultsFile()).setData("config", R"({"connections":40,"retired":"x","notifyWhenDone":false})");
    // The fixture's `defaults` was opened before the line above wrote the file, so the store is
    // given an object opened afterwards.
    System::Defaults reopened(defaultsFile());
    Settings settings(Settings::defaultsKey, reopened);

    Config expected;
    // The stored 40 is brought down to 16. The other members keep their defaults, apart from the
    // notification switch, which was readable as it stood.
    expected.connections = 16;
    expected.notifyWhenDone = false;
    EXPECT_EQ(settings.config(), expected);
    // No change has been made yet, so building the store is what rewrote the file, without
    // "retired" and with 16 connections.
    EXPECT_EQ(stored(), expected.toJson());

    mark();
    // Sets the value the config already has. The config stays equal, so nothing may be written and
    // the marker survives; the next change, to a different value, has to remove it.
    settings.change([](Config& config) { config.connections = 16; });
    EXPECT_FALSE(written());
    settings.change([](Config& config) { config.simultaneous = 5; });
    EXPECT_TRUE(written());
    expected.simultaneous = 5;
    EXPECT_EQ(stored(), expected.toJson());
}

TEST_F(SettingsTest, TheDownloadFolderIsTheSettingExpandedElseTheUsersDownloadsFolder) {
    struct Case {
        std::optional<std::string> text;
        std::filesystem::path folder;
    };
    // A ~name is looked up among the system's users: the ~root row counts on root's home being
    // /root, and the last row on there being no user of that name. When the lookup fails, the
    // result is the same as with no setting at all.
    std::vector<Case> cases = {
        {std::nullopt, home.home() / "Downloads"},
        {"~/Downloads/Movies", home.home() / "Downloads" / "Movies"},
        {"~", home.home()},
        {"~/", home.home()},
        {"/Volumes/Disk/Incoming", "/Volumes/Disk/Incoming"},
        {"/Volumes/Disk/Incoming/", "/Volumes/Disk/Incoming"},
        {"~root/Incoming", "/root/Incoming"},
        // Edited in by hand: no relative folder in the application's working folder.
        {"~no-such-user-here/x", home.home() / "Downloads"},
    };
    for (const Case& c : cases) {
        System::Url folder = folderFor(c.text);
        EXPECT_EQ(folder, System::Url::file(c.folder, true)) << c.text.value_or("(none)");
        // The URL marks a folder with its final slash while the file path comes without one,
        // whether or not the setting was typed with it.
        EXPECT_TRUE(folder.absoluteString().ends_with("/"));
        EXPECT_EQ(folder.filePath(), c.folder);
    }
}

TEST_F(SettingsTest, TheDownloadsFolderComesFromTheXdgUserDirectories) {
    // An ofstream doesn't create missing folders; without this the write below would fail silently
    // and the test would see the ordinary Downloads folder.
    std::filesystem::create_directories(home.config());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the folder is asked for. The value has both forms a reader must handle: $HOME to be
    // expanded, and a space inside the quotes.
    std::ofstream(home.config() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming Files\"\n";
    EXPECT_EQ(folderFor(std::nullopt), System::Url::file(home.home() / "Incoming Files", true));
}

TEST_F(SettingsTest, ExportedSettingsImportAgainAsTheyWere) {
    Settings settings(Settings::defaultsKey, defaults);
    settings.change([](Config& config) {
        config.speedLimit = 250000;
        config.folder = "~/Incoming";
        config.duplicateNames = RillvaneCore::DuplicateNaming::underscore;
        config.detailedLogging = true;
    });
    // A copy, so that the reset below leaves it alone and it can serve as the expected value.
    Config exported = settings.config();
    System::Url file = System::Url::file(home.home() / "Home.json");
    settings.transfer().exportTo(file);

    // Goes back to the default config first; otherwise the comparison would hold even if the
    // import did nothing.
    settings.setConfig(Config{});
    settings.transfer().importSettings(file);
    EXPECT_EQ(settings.config(), exported);
    EXPECT_EQ(stored(), exported.toJson());
}

TEST_F(SettingsTest, AFileWithoutSettingsIsRefusedAndReplacesNothing) {
    Settings settings(Settings::defaultsKey, defaults);
    settings.change([](Config& config) { config.simultaneous = 7; });
    std::filesystem::path file = home.home() / "Notes.json";
    // Valid JSON, so the refusal comes from there being no settings in it and not from a failure
    // to parse.
    std::ofstream(file) << R"({"title":"shopping","items":["milk"]})";
    try {
        settings.transfer().importSettings(System::Url::file(file));
        // Reached when the import doesn't throw. Without it, a file wrongly accepted would skip
        // the check of the message.
        ADD_FAILURE() << "imported";
    } catch (const MarblethCore::SettingsFileError& error) {
        EXPECT_EQ(error.description(), "This file doesn't have Rillvane settings in it.");
    }
    EXPECT_EQ(settings.config().simultaneous, 7);
}

TEST_F(SettingsTest, AnImportKeepsWhetherOnboardingIsDone) {
    // Runs both ways round, since an import that always set the flag, or always cleared it, would
    // pass one of them.
    for (bool current : {true, false}) {
        Settings settings(Settings::defaultsKey, defaults);
        settings.change([&](Config& config) { config.hasCompletedOnboarding = current; });
        Config imported;
        imported.simultaneous = 9;
        // The file says the opposite of the current state, so a flag taken from the file shows at
        // once. The number of simultaneous downloads beside it shows that the rest of the file was
        // taken.
        imported.hasCompletedOnboarding = !current;
        std::filesystem::path file = home.home() / "Imported.json";
        std::ofstream(file) << System::Json::dump(imported.toJson());

        settings.transfer().importSettings(System::Url::file(file));
        EXPECT_EQ(settings.config().simultaneous, 9);
        EXPECT_EQ(settings.config().hasCompletedOnboarding, current);
        EXPECT_EQ(stored().value()["hasCompletedOnboarding"], current);
    }
}

TEST_F(SettingsTest, ImportingTheCurrentSettingsPublishesThemButWritesNothing) {
    Settings settings(Settings::defaultsKey, defaults);
    settings.change([](Config& config) {
        config.hasCompletedOnboarding = true;
        config.keepAwake = false;
    });
    Config imported = settings.config();
    imported.hasCompletedOnboarding = false; // carried over from the current value, so still equal
    std::filesystem::path file = home.home() / "Same.json";
    std::ofstream(file) << System::Json::dump(imported.toJson());
    std::vector<Config> published;
    auto subscription = settings.subscribe([&](const Config& config) { published.push_back(config); });

    // Comes after the change above, whose own write would have dropped the marker, so that from
    // here on only the import can remove it.
    mark();
    settings.transfer().importSettings(System::Url::file(file));
    EXPECT_FALSE(written());
    // Stops the test when there are fewer than two values, because the next line reads the second
    // one.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1], settings.config());
}

TEST_F(SettingsTest, TheApplicationsSettingsLiveUnderTheConfigKey) {
    Settings standard(Settings::defaultsKey, defaults);
    // stored() looks under this same literal key, and settings already saved on a user's disk are
    // found by it, so renaming it would lose them.
    EXPECT_EQ(standard.key(), "config");
}

TEST_F(SettingsTest, AnImportWhoseFoldersAreNotAbsoluteIsRefusedSayingWhyAndReplacesNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> folder;
        // With std::nullopt the imported config gets no rule at all. An empty string is a rule
        // whose folder is empty, which is refused.
        std::optional<std::string> ruleFolder;
        bool imported;
        std::string why; // what the refusal says, after "These settings can't be used: "
    };
    // The ending shared by the refusals of relative paths and unknown users. Empty folders and
    // links have wordings of their own in the rows below.
    const std::string notFull = ", isn't a full path: it starts with neither / nor ~ and a known user.";
    const std::vector<Case> cases = {
        {"a folder that climbs out", "../../../../etc", std::nullopt, false,
         "the download folder, \u201c../../../../etc\u201d" + notFull},
        {"a plain relative folder", "Downloads", std::nullopt, false,
         "the download folder, \u201cDownloads\u201d" + notFull},
        {"a dot folder", ".", std::nullopt, false, "the download folder, \u201c.\u201d" + notFull},
        {"an empty folder", "", std::nullopt, false, "the download folder is empty."},
        {"the home of a user who isn't there", "~no-such-user-here/x", std::nullopt, false,
         "the download folder, \u201c~no-such-user-here/x\u201d" + notFull},
        {"a rule's folder in the home of a user who isn't there", "/srv/files", "~no-such-user-here/x", false,
         "the folder of rule 1, \u201c~no-such-user-here/x\u201d" + notFull},
        {"a rule's folder in the home of a user who is", "/srv/files", "~root/x", true, ""},
        {"a rule's relative folder", "~/Downloads", "../etc", false,
         "the folder of rule 1, \u201c../etc\u201d" + notFull},
        {"a rule's empty folder", std::nullopt, "", false, "the folder of rule 1 is empty."},
        {"a rule's folder as a file manager's link", std::nullopt, "file:///srv/films", false,
         "the folder of rule 1 is a link, \u201cfile:///srv/films\u201d, where a folder's path belongs (/srv/films)."},
        {"a folder as a web link", "https://example.com/files", std::nullopt, false,
         "the download folder is a link, \u201chttps://example.com/files\u201d, where a folder's path belongs."},
        {"absolute", "/srv/files", "/srv/rules", true, ""},
        {"in the home folder", "~/Downloads", "~/Pictures", true, ""},
        {"the home folder itself", "~", std::nullopt, true, ""},
        {"no folder at all", std::nullopt, std::nullopt, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings(Settings::defaultsKey, defaults);
        // Sets the values a refusal must leave behind. The cases share one defaults file, so this
        // also undoes what an accepted import in an earlier pass stored, such as 9 and
        // "/srv/files".
        settings.change([](Config& config) {
            config.simultaneous = 7;
            config.folder = "/kept";
        });
        Config imported;
        imported.simultaneous = 9;
        imported.folder = c.folder;
        // Tests whether there is a value, not whether the text is empty, so the row with "" still
        // adds its rule. It is the first rule in the list, which is why the messages say "rule 1".
        if (c.ruleFolder) {
            imported.rules.rules.emplace_back("r1", RillvaneCore::Rule::Match::site("example.com"), *c.ruleFolder);
        }
        const std::filesystem::path file = home.home() / "Settings.json";
        // Replaces the file of the pass before: opening an ofstream this way truncates it.
        std::ofstream(file) << System::Json::dump(imported.toJson());
        try {
            settings.transfer().importSettings(System::Url::file(file));
            // An import that returns normally gets here, and one that throws goes to the handler,
            // so each row checks one of the two outcomes and a wrong one fails under its own name.
            EXPECT_TRUE(c.imported);
        } catch (const MarblethCore::SettingsFileError& error) {
            EXPECT_FALSE(c.imported);
            EXPECT_EQ(error.kind(), MarblethCore::SettingsFileError::Kind::unusable);
            EXPECT_EQ(error.description(), "These settings can't be used: " + c.why);
        }
        // Checked after either outcome: 9 and the row's folder when imported, 7 and "/kept" when
        // refused. A refusal that had applied part of the file would show here.
        EXPECT_EQ(settings.config().simultaneous, c.imported ? 9 : 7);
        EXPECT_EQ(settings.config().folder, c.imported ? c.folder : std::optional<std::string>("/kept"));
    }
}

// Stored settings pass over a rule they can't read and bring a limit into range; a file being imported is refused
// instead, naming what, so nothing is dropped or changed without a word.
TEST_F(SettingsTest, AnImportWithARuleThatDoesntReadOrALimitThatIsNoSpeedIsRefusedSayingWhich) {
    struct Case {
        const char* name;
        std::string settings; // the members after "connections": 3
        std::string why;      // after "These settings can't be used: "; empty when imported
    };
    // Both ends of the range count as speeds. The rows try 0 just below it and 1000000000001 just
    // above; 1 is accepted, even though it is then raised.
    const std::string noSpeed = " isn't a speed from 1 to 1000000000000 bytes a second; leave it out for no limit.";
    // Rules are numbered from one, so the bad rule after a good one is "rule 2", and its id is
    // quoted when it has one. Two of the reasons stop at the opening bracket, leaving the
    // explanation inside it free to change.
    const std::vector<Case> cases = {
        {"a rule without a match",
         R"("rules": [{"id": "a", "match": {"site": "a.example"}}, {"id": "bad", "match": {}}])",
         "rule 2, \u201cbad\u201d, can't be read (No kind, extensions or site)."},
        {"a rule without an id", R"("rules": [{"match": {"site": "a.example"}}])", "rule 1 can't be read ("},
        {"a rule that is no object", R"("rules": [7])", "rule 1 can't be read ("},
        {"a negative limit", R"("speedLimit": -5)", "the speed limit, -5," + noSpeed},
        {"a zero limit", R"("speedLimit": 0)", "the speed limit, 0," + noSpeed},
        {"a limit past the most", R"("speedLimit": 1000000000001)", "the speed limit, 1000000000001," + noSpeed},
        {"a slow limit, brought up to the slowest", R"("speedLimit": 1)", ""},
        {"readable rules", R"("rules": [{"id": "a", "match": {"extensions": ["iso"]}, "folder": "/srv/iso"}])", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings(Settings::defaultsKey, defaults);
        settings.change([](Config& config) { config.simultaneous = 7; });
        const std::filesystem::path file = home.home() / "Settings.json";
        // The members are pasted in as text, giving for example {"connections": 3, "speedLimit":
        // -5}. Dumping a Config couldn't produce rules as malformed as these.
        std::ofstream(file) << R"({"connections": 3, )" + c.settings + "}";
        try {
            settings.transfer().importSettings(System::Url::file(file));
            EXPECT_TRUE(c.why.empty());
            // The 3 comes from the file, so it shows that the import took effect and didn't merely
            // return without an error.
            EXPECT_EQ(settings.config().connections, 3);
        } catch (const MarblethCore::SettingsFileError& error) {
            // Ends the whole test on an unexpected refusal: with an empty reason, the prefix
            // compared below would fit any unusable file.
            ASSERT_FALSE(c.why.empty()) << error.description();
            EXPECT_EQ(error.kind(), MarblethCore::SettingsFileError::Kind::unusable);
            // Compares only the beginning, as some rows give just the first part of the reason.
            EXPECT_TRUE(error.description().starts_with("These settings can't be used: " + c.why))
                << error.description();
            EXPECT_EQ(settings.config().simultaneous, 7);
        }
    }
}

} // namespace
