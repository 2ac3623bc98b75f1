/*
 * Checks that file links give a path with percent escapes decoded, and that other schemes give
 * none.
 */
#include "System/LocalPath.h"

#include <gtest/gtest.h>
#include <string>

using namespace std::string_literals;

TEST(LocalPathTest, OnlyFileLinksWithAWholePathHaveOne) {
    // A space in a plain path must survive being turned into a URL and back.
    EXPECT_EQ(System::localPath(System::Url::file("/srv/films/a b.mkv")), std::filesystem::path("/srv/films/a b.mkv"));
    EXPECT_EQ(System::localPath(*System::Url::parse("file:///tmp/x%20y")), std::filesystem::path("/tmp/x y"));
    EXPECT_EQ(System::localPath(*System::Url::parse("https://example.com/file")), std::nullopt);
    // A NUL would cut the path short in every system call.
    EXPECT_EQ(System::localPath(*System::Url::parse("file:///tmp/a%00b")), std::nullopt);
}
