// What the details pane says, the checksum's status line and what the pieces bar draws.

#include "RillvaneUI/Downloads/Details.h"

#include "RowsTesting.h"
#include "support/ScopedTimeZone.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace RowsTesting;
namespace Details = RillvaneUI::Details;
using RillvaneCore::Checksum;
using RillvaneCore::ChecksumResult;
using RillvaneCore::Piece;
using Fill = Details::Fill;
using Tone = Details::ChecksumStatus::Tone;

namespace {

// Two unlike halves of 32 characters, 64 in all, so that a test can tell where the digest is
// broken into two lines.
const std::string sha256 = std::string(32, 'a') + std::string(32, 'b');

// Without a result the row stands for a checksum that has not been compared yet, so its state
// alone decides what the status line says.
RillvaneUI::DownloadRow withChecksum(DownloadState state, std::optional<ChecksumResult> result = std::nullopt) {
    RillvaneUI::DownloadRow made = row(1, std::move(state));
    made.checksum = Checksum(Checksum::Algorithm::sha256, sha256);
    made.checksumResult = std::move(result);
    return made;
}

TEST(DetailsTest, TheChecksumStatusByResultAndState) {
    for (const DownloadState& state : everyState()) {
        SCOPED_TRACE(std::string(DownloadState::name(state.which())));
        // Both of these states come after the last byte, so a missing result means the check is
        // still under way. In the other states the check has yet to come.
        const bool checking = state.which() == Case::finished || state.which() == Case::verifying;
        EXPECT_EQ(Details::checksumStatus(withChecksum(state)).text,
                  checking ? "Checking\u2026" : "Checked once every byte is in");
    }
    const auto matches = Details::checksumStatus(withChecksum(DownloadState::finished(), ChecksumResult::matches()));
    EXPECT_EQ(matches, (Details::ChecksumStatus{Tone::matches, "The file matches it", "emblem-ok-symbolic", ""}));
    // The letter changes at 40, not at 32, so the break has to come from counting: the first line
    // is 32 times c, the second 8 times c and then 24 times d.
    const std::string own = std::string(40, 'c') + std::string(24, 'd');
    const auto differs = Details::checksumStatus(withChecksum(DownloadState::finished(), ChecksumResult::differs(own)));
    EXPECT_EQ(differs, (Details::ChecksumStatus{Tone::differs, "The file doesn't match it", "dialog-error-symbolic",
                                                own.substr(0, 32) + "\n" + own.substr(32)}));

    // A finished file that is gone will never be checked.
    RillvaneUI::DownloadRow gone = withChecksum(DownloadState::finished());
    // The flag outranks the finished state, which without a result would word this same row as
    // being checked.
    gone.nothingToCheck = true;
    EXPECT_EQ(Details::checksumStatus(gone).text, "Not checked: the file is gone");
}

TEST(DetailsTest, TheSectionsOfOneDownload) {
    TestSupport::ScopedTimeZone zone("UTC0");
    RillvaneUI::DownloadRow queued = row(1, DownloadState::queued());
    Details::Content content = Details::content(queued);
    EXPECT_EQ(content.size, "Not known yet");
    EXPECT_EQ(content.downloaded, "0 bytes");
    EXPECT_EQ(content.connections, "0");
    EXPECT_EQ(content.piecesAccessibleValue, "");
    EXPECT_EQ(content.piecesFooter, "This server sends the file in one piece, over one connection.");
    EXPECT_EQ(content.algorithm, std::nullopt);
    EXPECT_EQ(content.checksumButton, "Add Checksum\u2026");
    EXPECT_EQ(content.folder, "/downloads");
    EXPECT_EQ(content.ruleLine, std::nullopt);
    EXPECT_EQ(content.link, "https://files.example.com/file1.bin");
    EXPECT_TRUE(content.updateLink);

    RillvaneUI::DownloadRow downloading = withChecksum(DownloadState::downloading());
    downloading.resumable = true;
    // The percentage is cut, not rounded: 0.999 reads as 99, so 100 does not appear before the
    // end. It comes from this field and not from the bytes below, as 1,500,000 of 2,000,000 would
    // be 75 percent.
    downloading.fraction = 0.999;
    downloading.connections = 1;
    downloading.size = 2'000'000;
    downloading.done = 1'500'000;
    // The folder line shortens the home folder to a tilde, so the test builds its path from the
    // same variable. The assertion comes first because a std::string can't be made from a null
    // pointer.
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    downloading.folder = System::Url::file(std::string(home) + "/Downloads/Archives", true);
    downloading.rule =
        std::make_shared<const RillvaneCore::Rule>("r", RillvaneCore::Rule::Match::extensions({"zip", "rar"}));
    content = Details::content(downloading);
    EXPECT_EQ(content.piecesAccessibleValue, "99 percent, 1 connection");
    EXPECT_EQ(content.piecesFooter, "Each piece comes over its own connection. When one finishes, it takes over half "
                                    "of the biggest piece left.");
    EXPECT_EQ(content.algorithm, "SHA-256");
    EXPECT_EQ(content.digest, std::string(32, 'a') + "\n" + std::string(32, 'b'));
    EXPECT_EQ(content.checksumButton, "Change Checksum\u2026");
    EXPECT_EQ(content.size, "2 MB");
    EXPECT_EQ(content.downloaded, "1.5 MB");
    EXPECT_EQ(content.folder, "~/Downloads/Archives");
    EXPECT_EQ(content.ruleLine, "by the rule for files ending in .zip or .rar");

    // A finished download has no further use for a fresh link, so the pane doesn't offer to update
    // it.
    EXPECT_FALSE(Details::content(finishedWithFile(2)).updateLink);
}

TEST(DetailsTest, TheBarDrawsEachPieceFromItsStartWithASeparator) {
    // Each piece is its start, its end and the bytes done. 1000 bytes over a width of 200 make 0.2
    // a byte: the first piece fills 250 * 0.2 = 50 from 0, the second starts at 500 * 0.2 = 100
    // with nothing done. The separator stands at 100 too, and the first piece gets none.
    const RillvaneCore::PieceList pieces{{0, 500, 250}, {500, 1000, 0}};
    EXPECT_EQ(
        Details::bar(pieces, 1000, false, 200),
        (Details::Bar{false,
                      {{Fill::Kind::accent, 0, 50}, {Fill::Kind::accent, 100, 0}, {Fill::Kind::separator, 100, 1}}}));
    // No usable size: the base fill only, or all accent once finished.
    EXPECT_EQ(Details::bar({}, 1000, false, 200), (Details::Bar{false, {}}));
    EXPECT_EQ(Details::bar(pieces, std::nullopt, false, 200), (Details::Bar{false, {}}));
    EXPECT_EQ(Details::bar(pieces, std::nullopt, true, 200), (Details::Bar{true, {}}));
    // A size of 0 counts as no size, since it gives no scale to place the pieces on. Only the
    // finished flag then tells the two bars apart.
    EXPECT_EQ(Details::bar(pieces, 0, true, 200), (Details::Bar{true, {}}));
    EXPECT_EQ(Details::bar(pieces, 0, false, 200), (Details::Bar{false, {}}));
}

} // namespace
