// src/RillvaneShell/README.md lists the command words in a table ("Command words": the word, whether the tool starts
// the application for it); the table must name exactly the words of the command table, in the help's order, with
// the same launching words, so it cannot drift when a word comes, goes or starts launching.

#include "RillvaneShell/CommandCenter.h"
#include "support/FileText.h"
#include "support/TestData.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Row {
    std::string word;
    bool launches = false;

    friend bool operator==(const Row&, const Row&) = default;
};

// The rows "| `word` | yes|no |" of the table under `heading`, up to the next heading of level 2 or above.
std::vector<Row> tableRows(const std::string& document, const std::string& heading) {
    static const std::regex row(R"re(^\| `([^`]+)` \| (yes|no) \|$)re");
    std::vector<Row> found;
    std::istringstream in(document);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == heading) {
            inside = true;
            continue;
        }
        if (inside && (line.starts_with("# ") || line.starts_with("## "))) {
            break;
        }
        std::smatch match;
        if (inside && std::regex_match(line, match, row)) {
            found.push_back({match[1].str(), match[2].str() == "yes"});
        }
    }
    return found;
}

std::vector<Row> codeRows() {
    const auto& launching = RillvaneShell::CommandCenter::launching;
    std::vector<Row> found;
    for (const std::string_view word : RillvaneShell::CommandCenter::commands) {
        found.push_back({std::string(word), std::ranges::find(launching, word) != launching.end()});
    }
    return found;
}

std::string listed(const std::vector<Row>& rows) {
    std::string out;
    for (const Row& row : rows) {
        out += (out.empty() ? "" : ", ") + row.word + (row.launches ? " (starts)" : "");
    }
    return out.empty() ? "(none)" : out;
}

TEST(CommandWordsDoc, TheShellReadmeTableNamesEveryCommandWordInOrderAndWhichStartTheApplication) {
    const std::filesystem::path tree = TestSupport::sourceTree();
    const std::string readme = TestSupport::fileText(tree / "src" / "RillvaneShell" / "README.md");
    ASSERT_FALSE(readme.empty()) << "no src/RillvaneShell/README.md under " << tree;
    const std::vector<Row> rows = tableRows(readme, "## Command words");
    ASSERT_FALSE(rows.empty()) << "no \"Command words\" table";
    EXPECT_EQ(listed(rows), listed(codeRows()));
}

TEST(CommandWordsDoc, TheTableEndsAtTheNextSectionAndTakesOnlyWellFormedRows) {
    const std::string document = "## Command words\n"
                                 "| word | starts the application |\n"
                                 "| `add` | yes |\n"
                                 "| `list` | no |\n"
                                 "| `odd` | maybe |\n"
                                 "### Inner\n"
                                 "| `show` | yes |\n"
                                 "## Next\n"
                                 "| `after` | no |\n";
    EXPECT_EQ(listed(tableRows(document, "## Command words")), "add (starts), list, show (starts)");
    EXPECT_TRUE(tableRows(document, "## Missing").empty());
}

} // namespace
