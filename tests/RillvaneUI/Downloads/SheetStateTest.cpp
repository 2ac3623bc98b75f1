// What the checksum and fresh-link sheets show for what is typed.

#include "RillvaneUI/Downloads/SheetState.h"

#include <gtest/gtest.h>
#include <string>

namespace SheetState = RillvaneUI::SheetState;
using RillvaneCore::Checksum;

namespace {

// The first argument switches the sheet between adding, which offers no removal, and changing,
// which does. Empty text is no mistake yet, so it gives neither a status nor a checksum.
TEST(SheetStateTest, TheChecksumSheetChecksAsYouType) {
    const auto empty = SheetState::checksum(false, "");
    EXPECT_EQ(empty.title, "Add a checksum");
    EXPECT_FALSE(empty.remove);
    EXPECT_EQ(empty.status, std::nullopt);
    EXPECT_EQ(empty.parsed, std::nullopt);

    const auto change = SheetState::checksum(true, "");
    EXPECT_EQ(change.title, "Change the checksum");
    EXPECT_TRUE(change.remove);

    // 40 hex digits are 160 bits, the length of a SHA-1 digest, so the prefix and the length
    // agree.
    const std::string hex(40, 'e');
    const auto sha1 = SheetState::checksum(false, "sha1:" + hex);
    EXPECT_EQ(sha1.status, "SHA-1");
    EXPECT_FALSE(sha1.statusRed);
    EXPECT_EQ(sha1.parsed, Checksum(Checksum::Algorithm::sha1, hex));

    const auto word = SheetState::checksum(false, "hello");
    EXPECT_EQ(word.status, "That isn't a checksum Rillvane knows.");
    EXPECT_TRUE(word.statusRed);
    EXPECT_EQ(word.parsed, std::nullopt);
}

// Text without a link and links of a scheme such as ftp both give nothing.
TEST(SheetStateTest, TheLinkSheetTakesTheFirstLink) {
    EXPECT_EQ(SheetState::link("no link here").link, std::nullopt);
    EXPECT_EQ(SheetState::link("ftp://a.com/x").link, std::nullopt);
    EXPECT_EQ(SheetState::link("https://a.com/1 and https://a.com/2").link, System::Url::parse("https://a.com/1"));
    // A numbered range stands for many links; the sheet takes its first, 01, with the leading zero
    // kept.
    EXPECT_EQ(SheetState::link("https://a.com/part[01-20].zip").link, System::Url::parse("https://a.com/part01.zip"));
}

} // namespace
