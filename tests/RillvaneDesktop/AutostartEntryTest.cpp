/*
 * Exercises the autostart entry against real files in a temporary home: where it lives, what
 * enabling writes, how an existing file is read as on or off, and how a refused change is
 * reported. The tests share a fixture that gives each of them its own home and the path of the
 * entry in it. Most pass that path to an AutostartEntry with an executable of their choice, then
 * compare its answers with what is on disk.
 */
#include "RillvaneDesktop/AutostartEntry.h"

#include "support/TempHome.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using RillvaneDesktop::AutostartEntry;
using RillvaneUI::LoginItemError;

// A file that cannot be opened reads as empty text rather than as an error, so callers must check
// the content.
std::string read(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

class AutostartEntryTest : public ::testing::Test {
protected:
    // Must be declared before `file`, whose initializer calls home.config(); members are
    // initialized in the order of their declaration.
    TestSupport::TempHome home;
    std::filesystem::path file = home.config() / "autostart" / AutostartEntry::fileName;
};

TEST_F(AutostartEntryTest, TheStandardEntryLivesInTheUsersAutostartFolder) {
    EXPECT_EQ(AutostartEntry::standard().file(), file);
}

TEST_F(AutostartEntryTest, EnablingWritesAnEntryThatRunsTheExecutableAndDisablingRemovesIt) {
    AutostartEntry entry(file, "/opt/Rill vane/bin/rillvane");
    EXPECT_FALSE(entry.enabled());
    entry.enable();
    EXPECT_TRUE(entry.enabled());
    const std::string text = read(file);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // The leading and closing newlines tie the match to a whole line, and the space in the path
    // shows that the quotes are written.
    EXPECT_NE(text.find("\nExec=\"/opt/Rill vane/bin/rillvane\"\n"), std::string::npos);
    entry.enable();
    EXPECT_TRUE(entry.enabled()) << "enabling twice replaces the entry";
    entry.disable();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(entry.enabled());
    EXPECT_NO_THROW(entry.disable()) << "an entry that is not there is no failure";
}

TEST_F(AutostartEntryTest, AnEntryHiddenInItsOwnGroupCountsAsOff) {
    // Without the folder the ofstream below would fail silently, and every case would then test a
    // missing file.
    std::filesystem::create_directories(file.parent_path());
    AutostartEntry entry(file, "/usr/bin/rillvane");
    struct Case {
        const char* text;
        bool enabled;
    };
    // Spaces around the key and value are ignored, a Hidden in a later group does not count, and
    // an empty file still counts as on because nothing in it says otherwise.
    const Case cases[] = {{"[Desktop Entry]\nExec=rillvane\nHidden=true\n", false},
                          {"[Desktop Entry]\nHidden = true \n", false},
                          {"[Desktop Entry]\nHidden=false\n", true},
                          {"[Desktop Entry]\nExec=rillvane\n[Desktop Action x]\nHidden=true\n", true},
                          {"", true}};
    for (const Case& c : cases) {
        // The temporary stream truncates the previous case and closes at the end of this
        // statement, so the text is on disk before enabled() reads it.
        std::ofstream(file) << c.text;
        EXPECT_EQ(entry.enabled(), c.enabled) << c.text;
    }
}

TEST_F(AutostartEntryTest, QuotesTheExecutableAsTheDesktopEntryFormatReadsIt) {
    EXPECT_EQ(AutostartEntry::execValue("/usr/bin/rillvane"), "\"/usr/bin/rillvane\"");
    // Two layers of escaping apply: quoting turns $ into \$, then the rule for string values
    // doubles that backslash, giving \\$. A backslash therefore ends up as four, as the next check
    // shows, and % is doubled because it starts a field code.
    EXPECT_EQ(AutostartEntry::execValue("/a b/$x`y\"z"), "\"/a b/\\\\$x\\\\`y\\\\\"z\"");
    EXPECT_EQ(AutostartEntry::execValue("/a\\b"), "\"/a\\\\\\\\b\"");
    EXPECT_EQ(AutostartEntry::execValue("/50%/rillvane"), "\"/50%%/rillvane\"");
}

TEST_F(AutostartEntryTest, AChangeTheSystemRefusesGivesItsReason) {
    // A file where the autostart folder should be.
    std::filesystem::create_directories(file.parent_path().parent_path());
    // With a plain file at this path the folder cannot be created, which makes enable() fail even
    // for a user with full rights.
    std::ofstream(file.parent_path()) << "not a folder";
    AutostartEntry entry(file, "/usr/bin/rillvane");
    try {
        entry.enable();
        FAIL() << "enabling should fail";
    } catch (const LoginItemError& refusal) {
        EXPECT_STRNE(refusal.what(), "");
        // The message must hold no slash, which keeps file paths out of the text.
        EXPECT_EQ(std::string(refusal.what()).find('/'), std::string::npos) << refusal.what();
    }
    EXPECT_FALSE(entry.enabled());
}

} // namespace
