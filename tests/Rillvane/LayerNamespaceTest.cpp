// Each layer's code lives in the layer's own namespace (src/RillvaneShell in RillvaneShell, and so on), so that a
// name used across layers says where it comes from. A file that opens a named namespace opens its layer's; only the
// composition root's files open the root's `Rillvane`.

#include "support/FileText.h"
#include "support/TestData.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What is wrong with one file of `layer`: it opens named namespaces but not its layer's, or it opens the root's.
std::vector<std::string> faults(const std::filesystem::path& file, const std::string& layer) {
    const std::string read = TestSupport::fileText(file);
    static const std::regex opening(R"(^namespace ([A-Za-z]\w*)(::\w+)* \{)");
    bool named = false;
    bool own = false;
    std::vector<std::string> found;
    std::istringstream in(read);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, opening)) {
            continue;
        }
        named = true;
        own = own || match[1] == layer;
        if (match[1] == "Rillvane" && layer != "Rillvane") {
            found.push_back(file.string() + " opens the root's namespace: " + line);
        }
    }
    if (named && !own) {
        found.push_back(file.string() + " never opens namespace " + layer);
    }
    return found;
}

TEST(LayerNamespaceTest, EveryLayersCodeIsInItsOwnNamespace) {
    const std::filesystem::path src = TestSupport::sourceTree() / "src";
    ASSERT_TRUE(std::filesystem::is_directory(src)) << src;
    std::vector<std::string> found;
    int files = 0;
    for (const auto& layer : std::filesystem::directory_iterator(src)) {
        if (!layer.is_directory()) {
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(layer.path())) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp")) {
                ++files;
                for (std::string& fault : faults(entry.path(), layer.path().filename().string())) {
                    found.push_back(std::move(fault));
                }
            }
        }
    }
    EXPECT_GT(files, 300);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

} // namespace
