/*
 * Checks that known errno values give the system's English messages and that unknown ones keep
 * their number in the text.
 */
#include "System/ErrorText.h"

#include <cerrno>
#include <gtest/gtest.h>

TEST(ErrorTextTest, NamesErrorsInTheSystemsEnglishWords) {
    EXPECT_EQ(System::errorText(ENOSPC), "No space left on device");
    EXPECT_EQ(System::errorText(EACCES), "Permission denied");
    EXPECT_EQ(System::errorText(99999), "Unknown error 99999");
    EXPECT_EQ(System::errorText(-1), "Unknown error -1");
}
