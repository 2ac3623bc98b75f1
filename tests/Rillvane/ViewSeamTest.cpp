// The windows, menus and commands read the engine's downloads only as values (`DownloadView`, `DownloadStamp`) through
// its `DownloadViews`, never as its live `Download`s; and no part of the engine writes a download's fields as a friend
// of it.

#include "support/FileText.h"
#include "support/TestData.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

// The lines of the views' layers that match `pattern`, in files other than those `exempt` names.
std::vector<std::string> linesMatching(const std::regex& pattern, const std::vector<std::string>& exempt = {}) {
    std::vector<std::string> found;
    for (const char* layer : {"RillvaneShell", "RillvaneUI", "RillvaneDesktop"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(TestSupport::sourceTree() / "src" / layer)) {
            const std::string extension = entry.path().extension().string();
            const std::string name = entry.path().filename().string();
            if ((extension != ".cpp" && extension != ".h") || std::ranges::find(exempt, name) != exempt.end()) {
                continue;
            }
            for (const std::string& line : TestSupport::lines(TestSupport::fileText(entry.path()))) {
                if (std::regex_search(line, pattern)) {
                    found.push_back(name + ": " + line);
                }
            }
        }
    }
    return found;
}

TEST(ViewSeamTest, ViewsMenusAndCommandsReadNoLiveDownload) {
    // The engine's live download, or its header.
    static const std::regex live(
        R"(RillvaneEngine::Download\b(?!View|Manager|Stamp|Record|s\b)|"RillvaneEngine/Download\.h")");
    EXPECT_EQ(linesMatching(live), std::vector<std::string>{});
}

// They read the engine through its `DownloadViews`; only the actions, which change downloads, hold the manager, and
// the others name it only for its change notice.
TEST(ViewSeamTest, OnlyTheActionsHoldTheManager) {
    static const std::regex manager(R"(RillvaneEngine::DownloadManager\b(?!::Change\b))");
    EXPECT_EQ(linesMatching(manager, {"DownloadActions.h", "DownloadActions.cpp"}), std::vector<std::string>{});
}

TEST(ViewSeamTest, ADownloadHasNoFriends) {
    const std::string header = TestSupport::fileText(TestSupport::sourceTree() / "src/RillvaneEngine/Download.h");
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.find("friend class"), std::string::npos);
}

} // namespace
