// Each layer's code lives in the layer's own namespace (src/RillvaneShell in RillvaneShell, and so on), so that a
// name used across layers says where it comes from. Every file opens its layer's namespace; only the composition
// root's files open the root's `Rillvane`. The documents say the same: a library's README names its namespace, and a
// name the documents qualify with a layer's namespace is declared in that layer.

#include "support/FileText.h"
#include "support/TestData.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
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
    if (!named) {
        found.push_back(file.string() + " opens no namespace");
    } else if (!own) {
        found.push_back(file.string() + " never opens namespace " + layer);
    }
    return found;
}

// The layers: the folders under src/, each named as its namespace.
std::vector<std::string> layers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TestSupport::sourceTree() / "src")) {
        if (entry.is_directory()) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// Every header of the layer, one after the other.
std::string headersOf(const std::string& layer) {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TestSupport::sourceTree() / "src" / layer)) {
        if (entry.is_regular_file() && entry.path().extension() == ".h") {
            text += TestSupport::fileText(entry.path());
        }
    }
    return text;
}

// The project's documents: the top README, the tests' README, the architecture and every library's README.
std::vector<std::filesystem::path> documents() {
    const std::filesystem::path top = TestSupport::sourceTree();
    std::vector<std::filesystem::path> found{top / "README.md", top / "tests" / "README.md",
                                             top / "docs" / "architecture.md"};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top / "src")) {
        if (entry.is_regular_file() && entry.path().filename() == "README.md") {
            found.push_back(entry.path());
        }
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

TEST(LayerNamespaceTest, EachLibrarysReadmeNamesItsOwnNamespace) {
    static const std::regex named("Namespace\\s+`(\\w+)`");
    std::vector<std::string> found;
    for (const std::string& layer : layers()) {
        const std::filesystem::path readme = TestSupport::sourceTree() / "src" / layer / "README.md";
        const std::string text = TestSupport::fileText(readme);
        std::smatch match;
        if (!std::regex_search(text, match, named)) {
            found.push_back(readme.string() + " names no namespace");
        } else if (match[1] != layer) {
            found.push_back(readme.string() + " names namespace " + match[1].str());
        }
    }
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// `RillvaneText::Format` in a document is a name its layer declares: a namespace, a type, an alias or a function of
// that layer's headers. A name left behind by a move to another layer fails here.
TEST(LayerNamespaceTest, ANameTheDocumentsQualifyLivesInThatLayer) {
    const std::vector<std::string> known = layers();
    std::map<std::string, std::string> headers;
    for (const std::string& layer : known) {
        headers[layer] = headersOf(layer);
    }
    static const std::regex qualified("`([A-Za-z]\\w*)::(\\w+)");
    std::vector<std::string> found;
    int checked = 0;
    std::set<std::string> seen;
    for (const std::filesystem::path& document : documents()) {
        const std::string text = TestSupport::fileText(document);
        for (std::sregex_iterator it(text.begin(), text.end(), qualified), end; it != end; ++it) {
            const std::string space = (*it)[1];
            const std::string name = (*it)[2];
            if (!headers.contains(space)) {
                continue;
            }
            ++checked;
            if (!seen.insert(space + "::" + name).second) {
                continue;
            }
            const std::regex declared("(namespace " + space + "::" + name + "\\b|(class|struct|enum|using|namespace) " +
                                      name + "\\b|\\b" + name + "\\()");
            if (!std::regex_search(headers[space], declared)) {
                found.push_back(document.filename().string() + ": " + space + "::" + name);
            }
        }
    }
    EXPECT_GT(checked, 50);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

} // namespace
