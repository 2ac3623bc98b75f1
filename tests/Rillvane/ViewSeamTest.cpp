// The windows, menus and commands read the engine's downloads only as values (`DownloadView`, `DownloadStamp`), never
// as its live `Download`s; and no part of the engine writes a download's fields as a friend of it.

#include "support/FileText.h"
#include "support/TestData.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

// The lines of the views' layers that name the engine's live download or include its header.
std::vector<std::string> liveReads() {
    static const std::regex live(
        R"(RillvaneEngine::Download\b(?!View|Manager|Stamp|Record|s\b)|"RillvaneEngine/Download\.h")");
    std::vector<std::string> found;
    for (const char* layer : {"RillvaneShell", "RillvaneUI", "RillvaneDesktop"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(TestSupport::sourceTree() / "src" / layer)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") {
                continue;
            }
            for (const std::string& line : TestSupport::lines(TestSupport::fileText(entry.path()))) {
                if (std::regex_search(line, live)) {
                    found.push_back(entry.path().filename().string() + ": " + line);
                }
            }
        }
    }
    return found;
}

TEST(ViewSeamTest, ViewsMenusAndCommandsReadNoLiveDownload) {
    EXPECT_EQ(liveReads(), std::vector<std::string>{});
}

TEST(ViewSeamTest, ADownloadHasNoFriends) {
    const std::string header = TestSupport::fileText(TestSupport::sourceTree() / "src/RillvaneEngine/Download.h");
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.find("friend class"), std::string::npos);
}

} // namespace
