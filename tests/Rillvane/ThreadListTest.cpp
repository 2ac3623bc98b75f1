// docs/architecture.md lists the application's threads twice, in "Where the threads are" and in the "Threads" table;
// both must name exactly the threads the code names, so neither drifts when a thread comes or goes. The code names
// its threads "rillvane.<job>" through System::ThreadName; the main thread is the process itself, "rillvane".

#include "support/FileText.h"
#include "support/TestData.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Names = std::set<std::string>;
using TestSupport::lines;
using TestSupport::sourceTree;

// The lines under `heading` up to the next heading of its level or above; none when the heading is not there.
std::vector<std::string> section(const std::string& document, const std::string& heading) {
    const std::string level = heading.substr(0, heading.find(' ') + 1);
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string& line : lines(document)) {
        if (line == heading) {
            inside = true;
            continue;
        }
        const bool headingAsHigh = line.starts_with("#") && line.find(' ') <= level.size() - 1;
        if (inside && headingAsHigh) {
            break;
        }
        if (inside) {
            found.push_back(line);
        }
    }
    return found;
}

Names namesIn(const std::string& span) {
    static const std::regex name("`(rillvane\\.[A-Za-z0-9._-]+)`");
    Names found;
    for (auto match = std::sregex_iterator(span.begin(), span.end(), name); match != std::sregex_iterator(); ++match) {
        found.insert((*match)[1].str());
    }
    return found;
}

// The thread names in the bullets' leads ("- `a`, `b`: what they do").
Names bulletNames(const std::vector<std::string>& lines) {
    Names found;
    for (const std::string& line : lines) {
        if (line.starts_with("- `")) {
            found.merge(namesIn(line.substr(0, line.find(": "))));
        }
    }
    return found;
}

// The thread names in the table's first column.
Names tableNames(const std::vector<std::string>& lines) {
    Names found;
    for (const std::string& line : lines) {
        if (line.starts_with("| `")) {
            found.merge(namesIn(line.substr(0, line.find(" |", 1))));
        }
    }
    return found;
}

bool isSource(const std::filesystem::path& file) {
    return file.extension() == ".cpp" || file.extension() == ".h";
}

// The names in the code: every "rillvane.<job>" literal in src. A literal handed straight to a naming call in any
// other form is reported in `strays`, since this test would not see such a thread.
Names codeNames(std::vector<std::string>& strays) {
    static const std::regex literal("\"(rillvane\\.[A-Za-z0-9._-]+)\"");
    static const std::regex named(
        R"re((?:ThreadName|nameThisThread|nameThread\s*\([^,()"]*,|SerialQueue>?(?:\s+\w+)?)\s*[({]\s*"([^"]*)")re");
    static const std::regex convention("rillvane\\.[A-Za-z0-9._-]+");
    Names found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceTree() / "src")) {
        if (!entry.is_regular_file() || !isSource(entry.path())) {
            continue;
        }
        for (const std::string& line : lines(TestSupport::fileText(entry.path()))) {
            if (line.find('"') == std::string::npos) {
                continue;
            }
            for (auto match = std::sregex_iterator(line.begin(), line.end(), literal); match != std::sregex_iterator();
                 ++match) {
                found.insert((*match)[1].str());
            }
            for (auto match = std::sregex_iterator(line.begin(), line.end(), named); match != std::sregex_iterator();
                 ++match) {
                if (!std::regex_match((*match)[1].str(), convention)) {
                    strays.push_back(entry.path().filename().string() + ": " + line);
                }
            }
        }
    }
    return found;
}

std::string listed(const Names& names) {
    std::string out;
    for (const std::string& name : names) {
        out += (out.empty() ? "" : ", ") + name;
    }
    return out.empty() ? "(none)" : out;
}

class ThreadListTest : public ::testing::Test {
protected:
    void SetUp() override {
        document = TestSupport::fileText(sourceTree() / "docs" / "architecture.md");
        ASSERT_FALSE(document.empty()) << "no docs/architecture.md under " << sourceTree();
        std::vector<std::string> strays;
        code = codeNames(strays);
        EXPECT_TRUE(strays.empty()) << "thread names outside \"rillvane.<job>\": " << ::testing::PrintToString(strays);
        // The hang watch, the file store, the transport, the saved list and the control server name theirs.
        ASSERT_GE(code.size(), 5U) << listed(code);
    }

    std::string document;
    Names code;
};

TEST_F(ThreadListTest, WhereTheThreadsAreNamesEveryThreadOfTheCodeAndNoOther) {
    const std::vector<std::string> lines = section(document, "### Where the threads are");
    ASSERT_FALSE(lines.empty()) << "no section \"Where the threads are\"";
    EXPECT_EQ(listed(bulletNames(lines)), listed(code));
}

TEST_F(ThreadListTest, TheThreadsTableNamesEveryThreadOfTheCodeAndNoOther) {
    const std::vector<std::string> lines = section(document, "## Threads");
    if (lines.empty()) {
        GTEST_SKIP() << "architecture.md keeps no \"Threads\" table";
    }
    EXPECT_EQ(listed(tableNames(lines)), listed(code));
}

TEST(ThreadListReading, ASectionEndsAtTheNextHeadingOfItsLevelAndTakesTheLeadsAndFirstColumnsOnly) {
    const std::string document = "## Threads\n"
                                 "- `rillvane.a`, `rillvane.b`: like `rillvane.c`\n"
                                 "### Inner\n"
                                 "| `rillvane.d` | not `rillvane.e` |\n"
                                 "## Next\n"
                                 "- `rillvane.f`: after\n";
    const std::vector<std::string> lines = section(document, "## Threads");
    EXPECT_EQ(listed(bulletNames(lines)), "rillvane.a, rillvane.b");
    EXPECT_EQ(listed(tableNames(lines)), "rillvane.d");
    EXPECT_TRUE(section(document, "## Missing").empty());
}

} // namespace
