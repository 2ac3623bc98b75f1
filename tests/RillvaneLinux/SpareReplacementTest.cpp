/*
 * Exercises replacing a file by way of a spare that shares its folder: a save writes into the
 * spare, then the two swap names, so the previous text becomes the next save's spare. The fixture
 * gives a test its own folder, and the tests check content, inode numbers, permissions and folder
 * listings after one or more saves. Because of the swap, a save is compared with the text from two
 * saves back, so the order of saves decides what a test measures. Two tests also read the
 * process's I/O counters to show that unchanged pages are not rewritten and known bytes are not
 * reread.
 */
#include "RillvaneLinux/SpareReplacement.h"

#include "support/FileText.h"
#include "support/TempHome.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Rillvane {
namespace {

namespace fs = std::filesystem;

class SpareReplacementTest : public testing::Test {
protected:
    TestSupport::TempHome home_;

    fs::path folder() const { return home_.root() / "lists"; }
    fs::path file() const { return folder() / "downloads.json"; }
    fs::path spare() const { return SpareReplacement::spareOf(file()); }

    void SetUp() override { fs::create_directories(folder()); }

    // Builds a new SpareReplacement for every save, so no object carries over from one save to the
    // next, only the files in the folder.
    void replace(const std::string& text) {
        SpareReplacement replacement(file(), text);
        replacement.place();
    }

    // Uses lstat, so a symbolic link gives its own inode and not its target's. A path that can't
    // be examined gives 0.
    static ino_t inode(const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder())) {
            found.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order, so the names are sorted to compare equal to a
        // written-out list.
        std::ranges::sort(found);
        return found;
    }
};

TEST_F(SpareReplacementTest, TheFileAndItsSpareSwapNamesSaveAfterSave) {
    // The first text must be the longest: "third" written over it without a cut would read "third,
    // the longest of the three".
    replace("first, the longest of the three");
    EXPECT_EQ(TestSupport::fileText(file()), "first, the longest of the three");
    EXPECT_EQ(names(), std::vector<std::string>{"downloads.json"}) << "no file to swap with: the spare is renamed";

    replace("second");
    const ino_t second = inode(file());
    EXPECT_EQ(TestSupport::fileText(file()), "second");
    EXPECT_EQ(TestSupport::fileText(spare()), "first, the longest of the three") << "the old list becomes the spare";

    // Both inodes are noted before the third save. That save should only exchange them: the file
    // gets `old` and the spare gets `second`.
    const ino_t old = inode(spare());
    replace("third");
    EXPECT_EQ(TestSupport::fileText(file()), "third") << "written over the longer old list, then cut to length";
    EXPECT_EQ(inode(file()), old) << "the spare's file takes the name: no new file is made";
    EXPECT_EQ(inode(spare()), second);
    EXPECT_EQ(TestSupport::fileText(spare()), "second");
    for (const fs::path& path : {file(), spare()}) {
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write) << path;
    }
}

// Whatever takes the spare's name, the bytes never go anywhere but into a file of the list's own.
TEST_F(SpareReplacementTest, ASpareThatIsNotAPrivateFileOfItsOwnIsNeverWrittenThrough) {
    const fs::path outside = home_.root() / "outside.txt";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Each lambda runs while the spare's name is free. The two kinds of link to `outside` would
    // carry a careless write into that file; the file open to everyone would pass its loose mode
    // on to the list if it were swapped in.
    const std::vector<Case> cases = {
        {"a link to another file", [&] { fs::create_symlink(outside, spare()); }},
        {"a dangling link", [&] { fs::create_symlink(home_.root() / "nowhere", spare()); }},
        {"a second name of another file", [&] { fs::create_hard_link(outside, spare()); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(spare().c_str(), 0600), 0); }},
        {"an empty folder", [&] { fs::create_directory(spare()); }},
        {"a folder with things in it", [&] { fs::create_directories(spare() / "kept"); }},
        {"a file open to everyone",
         [&] {
             TestSupport::writeText(spare(), "old");
             fs::permissions(spare(), fs::perms::all);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes links themselves, not what they point to, and clears whatever the previous case
        // left under either name.
        fs::remove_all(folder());
        fs::create_directories(folder());
        TestSupport::writeText(outside, "someone else's");
        // With no file to swap with, this first save leaves no spare, so `make` can take that
        // name.
        replace("before");
        c.make();

        replace(std::string("after ") + c.name);
        EXPECT_EQ(TestSupport::fileText(file()), std::string("after ") + c.name);
        EXPECT_EQ(TestSupport::fileText(outside), "someone else's");
        EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        // A second save has to cope with whatever the first one left under the spare's name.
        replace("once more");
        EXPECT_EQ(TestSupport::fileText(file()), "once more");
        EXPECT_EQ(TestSupport::fileText(outside), "someone else's");
    }
}

// Bytes passed to write or read calls by this process so far (/proc/self/io's wchar or rchar).
long long bytesMoved(const std::string& which) {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == which + ":") {
            return value;
        }
    }
    return -1;
}
long long bytesWritten() {
    return bytesMoved("wchar");
}

// Lists that grow, shrink and change at page and read-chunk edges: whatever the spare held, the file ends up
// holding exactly the new bytes, and a save that changes one byte of a long list writes about a page of it.
TEST_F(SpareReplacementTest, OnlyThePagesThatDifferFromTheSpareAreWrittenAndTheFileIsAlwaysWhole) {
    constexpr std::size_t page = 4096;
    std::string base;
    for (std::size_t i = 0; base.size() < 300 * page; ++i) {
        base += "{\"id\": " + std::to_string(i) + "}\n";
    }
    // Takes the text by value, so `base` stays unchanged for the other cases. `at` must lie inside
    // the text.
    const auto changedAt = [&](std::string text, std::size_t at, char c) {
        text[at] = c;
        return text;
    };
    // Order matters, since the spare holds the text of two saves earlier: "long again after empty"
    // is written over the text with the insertion, not over the empty one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"first", base},
        {"second, to make a spare", base},
        {"the same again", base},
        {"a byte changed in the first page", changedAt(base, 10, '#')},
        {"a byte at a page's last place", changedAt(base, page - 1, '#')},
        {"a byte past the first read chunk", changedAt(base, 16 * page + 5, '#')},
        {"the last byte", changedAt(base, base.size() - 1, '#')},
        {"longer by half a page", base + std::string(page / 2, 'x')},
        {"shorter by two pages and a bit", base.substr(0, base.size() - 2 * page - 7)},
        {"a text inserted near the start shifts the rest", base.substr(0, 100) + "inserted" + base.substr(100)},
        {"empty", ""},
        {"long again after empty", base},
    };
    for (const auto& [name, text] : cases) {
        replace(text);
        EXPECT_EQ(TestSupport::fileText(file()), text) << name;
    }

    // Twice, so that the spare holds the same list; then one byte changes.
    replace(base);
    replace(base);
    // The counter covers the whole process since it started, so only the difference around a
    // single save means anything.
    const long long before = bytesWritten();
    replace(changedAt(base, 150 * page + 3, '#'));
    const long long written = bytesWritten() - before;
    EXPECT_EQ(TestSupport::fileText(file()), changedAt(base, 150 * page + 3, '#'));
    // The lower bound also catches a counter that can't be read: -1 both times would give a
    // difference of 0 and pass the upper bound alone.
    EXPECT_GE(written, static_cast<long long>(page));
    EXPECT_LT(written, static_cast<long long>(4 * page)) << "of a list of " << base.size() << " bytes";
}

// A caller that says how much of the spare it knows is spared reading it back, but only while the spare is the
// very file the last replacement left, unwritten since.
TEST_F(SpareReplacementTest, WhatTheCallerKnowsTheSpareHoldsIsNotReadBackWhileTheSpareIsUntouched) {
    constexpr std::size_t page = 4096;
    std::string base;
    for (std::size_t i = 0; base.size() < 300 * page; ++i) {
        base += "{\"id\": " + std::to_string(i) + "}\n";
    }
    std::string changed = base;
    // Ten bytes from the end lies in the last page, outside the part the caller will claim to
    // know.
    changed[base.size() - 10] = '#';
    const auto place = [&](const std::string& text, std::optional<SpareReplacement::Known> known) {
        SpareReplacement replacement(file(), text, known);
        replacement.place();
        return replacement.left();
    };
    place(base, std::nullopt);
    const auto left = place(base, std::nullopt);
    ASSERT_TRUE(left) << "the first list is the spare now";

    // The spare holds `base`, and the caller says so for all but the last page.
    const long long read = bytesMoved("rchar");
    const auto next = place(changed, SpareReplacement::Known{*left, base.size() - page});
    // Measured before fileText, which would itself add the whole list of some 300 pages to the
    // count.
    EXPECT_LT(bytesMoved("rchar") - read, static_cast<long long>(20 * page)) << "of " << base.size() << " bytes";
    EXPECT_EQ(TestSupport::fileText(file()), changed);
    ASSERT_TRUE(next);

    // Someone else changes the spare's first bytes: what the caller knows no longer holds.
    std::string other = base;
    // Index 5 is the colon in `{"id": 0}`, so the length stays that of `base` and can't give the
    // exchanged file away.
    other[5] = '!';
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a new file put in its place",
         [&] {
             TestSupport::writeText(folder() / "other", other);
             fs::rename(folder() / "other", spare());
         }},
        {"written over in place, one byte longer",
         [&] {
             // Opening for both reading and writing doesn't truncate, so the inode stays the same
             // while the content and length change. The stream closes at the end of the lambda,
             // before the next save looks at the spare.
             std::fstream spareFile(spare(), std::ios::in | std::ios::out | std::ios::binary);
             spareFile.seekp(5);
             spareFile.put('!');
             spareFile.seekp(0, std::ios::end);
             spareFile.put('\n');
         }},
    };
    auto known = next;
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        place(base, std::nullopt);
        known = place(changed, std::nullopt); // the spare holds `base`, the file `changed`
        ASSERT_TRUE(known);
        change();
        ASSERT_NE(TestSupport::fileText(spare()), base);
        // The claim covers all of `base`, the very text being saved. If it were believed, nothing
        // would be written and the file would end up with the '!' in it.
        place(base, SpareReplacement::Known{*known, base.size()});
        EXPECT_EQ(TestSupport::fileText(file()), base) << "the changed spare was read back, not trusted";
    }
}

TEST_F(SpareReplacementTest, AFolderInTheFilesPlaceRefusesAndIsKept) {
    fs::create_directories(file() / "kept");
    // Declared outside the try block, so it is still alive when the folder is listed: the spare
    // must be gone once place() has thrown, not only after destruction.
    SpareReplacement replacement(file(), "list");
    try {
        replacement.place();
        ADD_FAILURE() << "placed over a folder";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
    EXPECT_TRUE(fs::is_directory(file() / "kept"));
    EXPECT_EQ(names(), std::vector<std::string>{"downloads.json"}) << "the spare goes with the failed replacement";
}

} // namespace
} // namespace Rillvane
