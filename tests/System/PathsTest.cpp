/*
 * Checks where the application's folders lie, how they are created, and how a leading tilde is
 * expanded and abbreviated. Each test that depends on the environment makes a temporary home
 * first, changes variables through it and then asks for the path, so the answers must follow the
 * environment as it is at the call. Folder creation is checked on the real file system, and names
 * after a tilde against the password database.
 */
#include "System/Paths.h"

#include "support/TempHome.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TestSupport::TempHome;

// One folder and the variable that moves it. The folder is held as a function and not as a path
// because it must be asked again after each change of the variable.
struct FolderCase {
    const char* name;
    std::function<fs::path()> folder;
    const char* variable;
    fs::path underHome;
};

const std::vector<FolderCase> folderCases = {
    {"config", System::Paths::config, "XDG_CONFIG_HOME", ".config/Rillvane"},
    {"data", System::Paths::data, "XDG_DATA_HOME", ".local/share/Rillvane"},
    {"caches", System::Paths::caches, "XDG_CACHE_HOME", ".cache/Rillvane"},
    {"state", System::Paths::state, "XDG_STATE_HOME", ".local/state/Rillvane"},
};

TEST(PathsTest, FoldersFollowTheirVariablesAndFallBackUnderHome) {
    for (const auto& c : folderCases) {
        SCOPED_TRACE(c.name);
        // A new home for each row keeps the variable changed by one row from affecting the next.
        TempHome home;
        // The application's own name is still added below the folder the variable gives, so the
        // result is /custom/place/Rillvane.
        home.setVariable(c.variable, "/custom/place");
        EXPECT_EQ(c.folder(), fs::path("/custom/place/Rillvane"));

        home.setVariable(c.variable, std::nullopt);
        EXPECT_EQ(c.folder(), home.home() / c.underHome);

        // Empty and relative values are not folders by the XDG rules.
        home.setVariable(c.variable, "");
        EXPECT_EQ(c.folder(), home.home() / c.underHome);
        home.setVariable(c.variable, "relative/folder");
        EXPECT_EQ(c.folder(), home.home() / c.underHome);
    }
}

TEST(PathsTest, RuntimeFallsBackToApplicationSupport) {
    TempHome home;
    EXPECT_EQ(System::Paths::runtime(), home.runtime() / "Rillvane");
    home.setVariable("XDG_RUNTIME_DIR", std::nullopt);
    // Without a runtime folder the data folder stands in for it, and this must be the very same
    // path.
    EXPECT_EQ(System::Paths::runtime(), System::Paths::data());
    EXPECT_EQ(System::Paths::runtime(), home.data() / "Rillvane");
}

TEST(PathsTest, HomeComesFromTheEnvironmentElseThePasswordDatabase) {
    TempHome home;
    EXPECT_EQ(System::Paths::home(), home.home());
    home.setVariable("HOME", std::nullopt);
    fs::path fallback = System::Paths::home();
    EXPECT_TRUE(fallback.is_absolute());
    // With HOME gone the answer must come from the password database, which knows nothing of the
    // temporary home.
    EXPECT_NE(fallback, home.home());
}

TEST(PathsTest, EnsureFolderCreatesMissingParentsPrivately) {
    TempHome home;
    fs::path folder = home.root() / "a" / "b" / "c";
    System::Paths::ensureFolder(folder);
    // The parents are checked as well as the last folder, because a private folder below open
    // parents would be only half the rule.
    for (const fs::path& made : {home.root() / "a", home.root() / "a" / "b", folder}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    // Existing folders are fine, a trailing slash too.
    System::Paths::ensureFolder(folder);
    // A trailing slash leaves an empty last part in the path, which must not be taken for one more
    // folder to create.
    System::Paths::ensureFolder(folder.string() + "/");
}

TEST(PathsTest, EnsureFolderThrowsWhenAFileIsInTheWay) {
    TempHome home;
    fs::path file = home.root() / "file";
    std::ofstream(file) << "x";
    EXPECT_THROW(System::Paths::ensureFolder(file), fs::filesystem_error);
    // Here the file stands where a parent should be, so the failure comes from a step before the
    // last folder.
    EXPECT_THROW(System::Paths::ensureFolder(file / "below"), fs::filesystem_error);
}

// This process's user as the password database has it: a "~name" every machine running the tests can expand.
std::pair<std::string, fs::path> currentUser() {
    // The strings in the entry point into this buffer, so the result must be copied out before the
    // function returns, as building the pair does.
    std::vector<char> buffer(1 << 16);
    passwd entry{};
    passwd* found = nullptr;
    EXPECT_EQ(getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found), 0);
    // getpwuid_r also returns 0 when there is no such user and then leaves the result null, so the
    // return code alone is not enough.
    if (found == nullptr || found->pw_name == nullptr || found->pw_dir == nullptr) {
        // The ASSERT macros return without a value and cannot be used in a function that returns
        // one, so the failure is recorded and an empty pair returned.
        ADD_FAILURE() << "this user is not in the password database";
        return {};
    }
    return {found->pw_name, found->pw_dir};
}

TEST(PathsTest, ExpandsAndAbbreviatesATildeByOneRule) {
    TempHome home;
    const auto [user, userHome] = currentUser();
    const std::string userHomeText = userHome.string();
    struct Case {
        std::string home;                      // $HOME
        std::string typed;                     // as people type it
        std::optional<fs::path> expanded;      // absent: no folder
        std::optional<std::string> shown = {}; // the expansion abbreviated back, when not `typed`
    };
    // Only a tilde at the very start expands: alone or before a slash it means HOME, before a name
    // it means that user's folder, and an unknown name gives nothing. Abbreviating compares whole
    // path parts, so /home/alice/x is not below /home/al, and it drops a trailing slash, so
    // /home/al/x/y/ comes back as ~/x/y. With HOME as / nothing is shortened.
    const std::vector<Case> cases = {
        {"/home/al", "~", "/home/al"},
        {"/home/al", "~/", "/home/al", "~"},
        {"/home/al", "~/x", "/home/al/x"},
        {"/home/al", "~/x/y/", "/home/al/x/y/", "~/x/y"},
        {"/home/al/", "~", "/home/al"},
        {"/home/al/", "~/x", "/home/al/x"},
        {"/home/al", "~" + user + "/x", userHome / "x", (userHome / "x").string()},
        {"/home/al", "~" + user, userHome, userHomeText},
        {"/home/al", "~root/x", "/root/x", "/root/x"},
        {"/home/al", "~/a b/c/", "/home/al/a b/c/", "~/a b/c"},
        {"/home/al", "~no-such-user-here/x", std::nullopt},
        {"/home/al", "~no-such-user-here", std::nullopt},
        {"/home/al", std::string("~ro\0ot/x", 8), std::nullopt},
        {"/home/al", "/srv/~/x", "/srv/~/x"},
        {"/home/al", "a/~b", "a/~b"},
        {"/home/al", "", ""},
        {"/home/al", "relative/x", "relative/x"},
        {"/home/al", "/home/al", "/home/al", "~"},
        {"/home/al/", "/home/al", "/home/al", "~"},
        {"/home/al", "/home/al/", "/home/al/", "~"},
        {"/home/al", "/home/al/Downloads", "/home/al/Downloads", "~/Downloads"},
        {"/home/al", "/home/alice/x", "/home/alice/x"},
        {"/home/al", "/srv/files/", "/srv/files/", "/srv/files"},
        {"/home/al", "/", "/", "/"},
        {"/home/al", "/home/al-other", "/home/al-other"},
        {"/", "/srv/x", "/srv/x"},
        {"/", "~/srv", "/srv", "/srv"},
    };
    for (const Case& c : cases) {
        home.setVariable("HOME", c.home);
        EXPECT_EQ(System::Paths::expandTilde(c.typed), c.expanded) << c.typed << " with home " << c.home;
        // Without an expansion there is no path to abbreviate back.
        if (!c.expanded) {
            continue;
        }
        const std::string shown = c.shown ? *c.shown : c.typed;
        EXPECT_EQ(System::Paths::abbreviateTilde(*c.expanded), shown) << c.typed << " with home " << c.home;
        // Giving the home directly must have the same result as reading it from the environment.
        EXPECT_EQ(System::Paths::abbreviateTilde(*c.expanded, c.home), shown) << c.typed << " with home " << c.home;
    }
}

// Every absolute path lies below the root, so shortening against it would put a tilde on all of
// them. An empty or relative home names no fixed place and is likewise ignored.
TEST(PathsTest, AbbreviatesNothingAgainstAHomeThatIsRootOrRelative) {
    EXPECT_EQ(System::Paths::abbreviateTilde("/home/ann/a", "/"), "/home/ann/a");
    EXPECT_EQ(System::Paths::abbreviateTilde("home/ann/a", "home/ann"), "home/ann/a");
    EXPECT_EQ(System::Paths::abbreviateTilde("/home/ann/a", ""), "/home/ann/a");
    EXPECT_EQ(System::Paths::abbreviateTilde("/", "/home/ann"), "/");
}

} // namespace
