#include "System/AtomicFile.h"

#include "support/FileText.h"
#include "support/TempHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

TEST(AtomicFileTest, WritesAndReplacesWholeFilesLeavingNothingBeside) {
    TestSupport::TempHome home;
    const fs::path folder = home.root() / "work";
    fs::create_directory(folder);
    fs::path file = folder / "report.md";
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
    EXPECT_THROW(System::writeAtomically(folder / "missing" / "file", "x"), fs::filesystem_error);

    // A folder in the file's place can't be replaced by a file.
    fs::create_directory(folder / "taken");
    EXPECT_THROW(System::writeAtomically(folder / "taken", "x"), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(folder / "taken"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file left behind";
}

} // namespace
