/*
 * Checks that reading a file gives its exact bytes, up to an optional limit, that a missing path
 * gives an absent result, and that other obstacles throw with a telling error number. The fixture
 * makes a work folder in a temporary home for each test, and its helpers write files there and
 * turn exceptions into numbers.
 */
#include "System/ReadFile.h"

#include "support/TempHome.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

class ReadFileTest : public testing::Test {
protected:
    TestSupport::TempHome home;
    // Uses home, so it must be declared after it: members are initialized in the order of their
    // declaration.
    fs::path folder = home.root() / "work";

    void SetUp() override { fs::create_directory(folder); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path file = folder / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // The error number readFile throws with, or 0 when it throws nothing.
    static int failure(const fs::path& file) {
        try {
            System::readFile(file);
        } catch (const fs::filesystem_error& error) {
            return error.code().value();
        }
        return 0;
    }
};

TEST_F(ReadFileTest, ReadsWholeFilesAndStartsOfThem) {
    // Past one read's buffer, with a zero byte in it.
    std::string bytes(200'000, 'x');
    bytes[70'000] = '\0';
    const fs::path file = write("large", bytes);
    EXPECT_EQ(System::readFile(file), bytes);
    // The limit is one byte more than 64 KiB, so it falls just past a round size.
    EXPECT_EQ(System::readFile(file, 65'537), bytes.substr(0, 65'537));
    EXPECT_EQ(System::readFile(file, 0), "");
    EXPECT_EQ(System::readFile(write("empty", "")), "");
}

TEST_F(ReadFileTest, IsAbsentForNothingAndFailsForWhatIsNoRegularFile) {
    EXPECT_EQ(System::readFile(folder / "missing"), std::nullopt);
    EXPECT_EQ(failure(folder), EISDIR);
    EXPECT_EQ(System::readFile(folder / "missing" / "file"), std::nullopt) << "a missing folder is nothing there";
    // A FIFO with no writer would block a plain open for ever.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    // The call must return with an error here instead of waiting for a writer.
    EXPECT_EQ(failure(folder / "pipe"), EINVAL);
    EXPECT_EQ(failure("/dev/null"), EINVAL);
    write("file", "x");
    // A file standing where a folder should be is an error, whereas a missing folder only means
    // absence.
    EXPECT_EQ(failure(folder / "file" / "inside"), ENOTDIR);
}

} // namespace
