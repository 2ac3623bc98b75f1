/*
 * Checks how a files pane turns clicks into stored settings: a folder chosen through a panel, the
 * way back to the downloads folder, and the naming style for duplicates. The scripted panel
 * answers with what openAnswer holds at the click, so a test sets or resets it first, and it
 * records the request for later checks. Folders are stored as text, with the temporary home
 * written as ~, and no stored folder at all means the downloads folder.
 */
#include "RillvaneUI/Settings/FilesPane.h"

#include "PaneFixture.h"
#include "RillvaneUI/Settings/PathLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

using RillvaneEngine::Config;

class FilesPaneTest : public SettingsPanes::PaneTest {
protected:
    std::unique_ptr<RillvaneUI::FilesPane> make() {
        auto pane = std::make_unique<RillvaneUI::FilesPane>(settings, panels);
        pane->resize(510, 480);
        pane->show();
        return pane;
    }
    // Prepares the panel's answer and nothing more; the test still has to click the pane's choose
    // button.
    void choose(const std::filesystem::path& folder) { panels.openAnswer = System::Url::file(folder, true); }
};

TEST_F(FilesPaneTest, WithNoFolderStoredShowsTheDownloadsFolderAndNoWayBackToIt) {
    auto pane = make();
    EXPECT_EQ(pane->folder()->path(), QStringLiteral("~/Downloads"));
    EXPECT_FALSE(pane->useDownloads()->isVisible());
    EXPECT_FALSE(pane->folderIcon()->pixmap().isNull());
}

TEST_F(FilesPaneTest, ChoosingAFolderStoresItAsTheHomeAbbreviatesIt) {
    auto pane = make();
    struct Case {
        std::filesystem::path chosen;
        std::optional<std::string> stored;
    };
    // One case for each form of the stored value: a folder inside the home is shortened with ~,
    // one outside it keeps its full path, and the downloads folder is stored as no folder.
    const Case cases[] = {{home.home() / "Videos" / "Films", "~/Videos/Films"},
                          {home.root() / "elsewhere", (home.root() / "elsewhere").string()},
                          {RillvaneSettings::Folders::downloads(), std::nullopt}};
    for (const Case& c : cases) {
        // Starting again from ~/Before makes the downloads case a real change and empties the
        // list, so the count of one holds in each round.
        store([] {
            Config config;
            config.folder = "~/Before";
            return config;
        }());
        choose(c.chosen);
        pane->choose()->click();
        ASSERT_EQ(published.size(), 1u) << c.chosen;
        EXPECT_EQ(published.back().folder, c.stored) << c.chosen;
        EXPECT_EQ(pane->useDownloads()->isVisible(), c.stored.has_value());
    }
    const Marbleth::OpenPanel& asked = panels.openPanels.back();
    EXPECT_TRUE(asked.chooseFolders);
    EXPECT_TRUE(asked.canCreateFolders);
    EXPECT_EQ(asked.prompt, "Choose");
    // The panel opens at the stored folder, with ~/Before expanded to a full path.
    EXPECT_EQ(asked.startFolder, home.home() / "Before");
    EXPECT_EQ(panels.calls.front(), "activate");
}

TEST_F(FilesPaneTest, CancellingThePanelChangesNothing) {
    auto pane = make();
    panels.openAnswer.reset();
    pane->choose()->click();
    EXPECT_TRUE(published.empty());
}

TEST_F(FilesPaneTest, UseTheDownloadsFolderRemovesTheFolderAndThenGoes) {
    Config config;
    config.folder = "~/Stuff";
    store(config);
    auto pane = make();
    EXPECT_EQ(pane->folder()->path(), QStringLiteral("~/Stuff"));
    ASSERT_TRUE(pane->useDownloads()->isVisible());
    pane->useDownloads()->click();
    ASSERT_EQ(published.size(), 1u);
    // Going back empties the field; it does not store ~/Downloads as text.
    config.folder.reset();
    EXPECT_EQ(published.back(), config);
    EXPECT_FALSE(pane->useDownloads()->isVisible());
    EXPECT_EQ(pane->folder()->path(), QStringLiteral("~/Downloads"));
}

TEST_F(FilesPaneTest, PickingANamingStyleStoresItAtOnce) {
    auto pane = make();
    ASSERT_EQ(pane->naming().size(), 5u);
    EXPECT_TRUE(pane->naming()[0]->isChecked());
    EXPECT_EQ(pane->naming()[3]->text(), QStringLiteral("Album_1.zip"));
    pane->naming()[3]->click();
    ASSERT_EQ(published.size(), 1u);
    // The settings are still at their defaults here, so a default Config with one field changed
    // describes the whole publication.
    Config expected;
    expected.duplicateNames = RillvaneCore::DuplicateNaming::underscore;
    EXPECT_EQ(published.back(), expected);
    EXPECT_TRUE(pane->naming()[3]->isChecked());
    EXPECT_FALSE(pane->naming()[0]->isChecked());
}

TEST_F(FilesPaneTest, ALongPathIsShortenedInTheMiddleOnOneLine) {
    Config config;
    // The path has 98 characters, too many for a pane 510 wide. The checks use shown(), the text
    // as drawn, while path() gives the whole path.
    config.folder = "~/" + std::string(30, 'a') + "/" + std::string(30, 'b') + "/" + std::string(30, 'c') + "/End";
    store(config);
    auto pane = make();
    const QString shown = pane->folder()->shown();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("~/aaa"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/End"))) << shown.toStdString();
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
}

} // namespace
