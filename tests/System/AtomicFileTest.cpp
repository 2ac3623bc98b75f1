/*
 * Checks file replacement that either puts the whole new content in place or throws and leaves
 * what was there. The tests work in a temporary home and count the folder's entries afterwards,
 * since a leftover temporary file would show as a second one. They also cover the new file's mode
 * and the clearing of temporaries that a killed process left.
 */
#include "System/AtomicFile.h"

#include "support/FileText.h"
#include "support/TempHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

TEST(AtomicFileTest, WritesAndReplacesWholeFilesLeavingNothingBeside) {
    TestSupport::TempHome home;
    const fs::path folder = home.root() / "work";
    fs::create_directory(folder);
    fs::path file = folder / "report.md";
    // The length is given because of the zero byte: 5 letters, the zero and 16 more characters
    // make 22.
    const std::string bytes("first\0with a zero byte", 22);
    System::writeAtomically(file, bytes);
    EXPECT_EQ(TestSupport::fileText(file), bytes);
    System::writeAtomically(file, "");
    EXPECT_EQ(TestSupport::fileText(file), "");
    System::writeAtomically(file, std::string(1 << 20, 'x'));
    EXPECT_EQ(fs::file_size(file), 1u << 20);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(AtomicFileTest, FailsWithoutTouchingTheOldFile) {
    TestSupport::TempHome home;
    const fs::path folder = home.root() / "work";
    fs::create_directory(folder);
    // The parent folder is not created on the way; its absence is an error.
    EXPECT_THROW(System::writeAtomically(folder / "missing" / "file", "x"), fs::filesystem_error);

    // A folder in the file's place can't be replaced by a file.
    fs::create_directory(folder / "taken");
    EXPECT_THROW(System::writeAtomically(folder / "taken", "x"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(folder / "taken"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file left behind";
}

// Gives the permission bits without the file type, or 0 when the file can't be read, which matches
// none of the modes expected below.
mode_t modeOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(AtomicFileTest, GivesTheNewFileItsModeWhateverTheCreationMask) {
    TestSupport::TempHome home;
    const fs::path file = home.root() / "exported.json";
    // This mask would cut 0644 down to 0600 at creation. It belongs to the whole process, so the
    // old one is put back before the last check.
    const mode_t previous = ::umask(077);
    System::writeAtomically(file, "{}", 0644);
    EXPECT_EQ(modeOf(file), 0644u);
    System::writeAtomically(file, "{}");
    EXPECT_EQ(modeOf(file), 0600u) << "the mode of the new file, not of the one it replaced";
    System::writeAtomically(file, "{}", 0640);
    ::umask(previous);
    EXPECT_EQ(modeOf(file), 0640u);
}

TEST(AtomicFileTest, ReplacesAFileWhoseNameTakesTheWholeLimitAndClearsWhatAKillLeftOfIt) {
    TestSupport::TempHome home;
    const fs::path folder = home.root() / "work";
    fs::create_directory(folder);
    // 255 bytes of two-byte characters and one more byte.
    std::string name;
    for (int i = 0; i < 127; ++i) {
        name += "\u00e9";
    }
    name += "x";
    ASSERT_EQ(name.size(), 255u);
    const fs::path file = folder / name;
    System::writeAtomically(file, "first");
    System::writeAtomically(file, "second");
    EXPECT_EQ(TestSupport::fileText(file), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A temporary file of it is cut to fit (at a character boundary); another name that looks alike is not one.
    std::string cut;
    // 123 characters are 246 bytes; with the leading dot and the 7 bytes of ".a1B2c3" the name has
    // 254. One more two-byte character would make 256, over the limit of 255.
    for (int i = 0; i < 123; ++i) {
        cut += "\u00e9";
    }
    const fs::path left = folder / ("." + cut + ".a1B2c3");
    // Five characters after the last dot where a temporary file has six, so it must survive.
    const fs::path other = folder / ("." + cut + ".a1B2c");
    std::ofstream(left) << "partial";
    std::ofstream(other) << "someone else's";
    System::removeLeftTemporaries(file);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(TestSupport::fileText(file), "second");
}

} // namespace
