#include "System/Paths.h"

#include "support/TempHome.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using TestSupport::TempHome;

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
        TempHome home;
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
    EXPECT_EQ(System::Paths::runtime(), System::Paths::data());
    EXPECT_EQ(System::Paths::runtime(), home.data() / "Rillvane");
}

TEST(PathsTest, HomeComesFromTheEnvironmentElseThePasswordDatabase) {
    TempHome home;
    EXPECT_EQ(System::Paths::home(), home.home());
    home.setVariable("HOME", std::nullopt);
    fs::path fallback = System::Paths::home();
    EXPECT_TRUE(fallback.is_absolute());
    EXPECT_NE(fallback, home.home());
}

TEST(PathsTest, EnsureFolderCreatesMissingParentsPrivately) {
    TempHome home;
    fs::path folder = home.root() / "a" / "b" / "c";
    System::Paths::ensureFolder(folder);
    for (const fs::path& made : {home.root() / "a", home.root() / "a" / "b", folder}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    // Existing folders are fine, a trailing slash too.
    System::Paths::ensureFolder(folder);
    System::Paths::ensureFolder(folder.string() + "/");
}

TEST(PathsTest, EnsureFolderThrowsWhenAFileIsInTheWay) {
    TempHome home;
    fs::path file = home.root() / "file";
    std::ofstream(file) << "x";
    EXPECT_THROW(System::Paths::ensureFolder(file), fs::filesystem_error);
    EXPECT_THROW(System::Paths::ensureFolder(file / "below"), fs::filesystem_error);
}

} // namespace
