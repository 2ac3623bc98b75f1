/*
 * Turns one download row into what the details pane shows: the texts of its sections and the
 * rectangles of the pieces bar. Nothing here keeps state. The content asks for a checksum status
 * only when the row has a checksum, so the algorithm and the status are set together or not at
 * all, and the pane relies on that. The bar is worked out separately, from the pieces, the size
 * and the width to draw at.
 */
#include "RillvaneUI/Downloads/Details.h"

#include "RillvaneText/Format.h"
#include "RillvaneUI/RuleText.h"
#include "System/ByteCount.h"
#include "System/Formatters.h"
#include "System/Paths.h"

#include <cmath>

namespace RillvaneUI::Details {
namespace {

using Case = RillvaneCore::DownloadState::Case;
using Tone = ChecksumStatus::Tone;

// Empty while the fraction is unknown. The percentage is cut, not rounded, so 100 is not announced
// early: 0.996 over one connection gives "99 percent, 1 connection".
std::string piecesValue(const DownloadRow& row) {
    if (!row.fraction) {
        return {};
    }
    const auto percent = static_cast<long long>(std::trunc(*row.fraction * 100));
    return std::to_string(percent) + " percent, " + std::to_string(row.connections) +
           (row.connections == 1 ? " connection" : " connections");
}

} // namespace

ChecksumStatus checksumStatus(const DownloadRow& row) {
    if (!row.checksumResult) {
        // Tested before the state, so that a finished row whose file is gone does not claim to be
        // checking.
        if (row.nothingToCheck) {
            return {Tone::secondary, "Not checked: the file is gone", {}, {}};
        }
        const bool checking = row.is(Case::finished) || row.is(Case::verifying);
        return {Tone::secondary, checking ? "Checking\u2026" : "Checked once every byte is in", {}, {}};
    }
    if (row.checksumResult->isMatch()) {
        return {Tone::matches, "The file matches it", "emblem-ok-symbolic", {}};
    }
    // Null when there is no digest to show; the text then stays empty and the pane hides its line.
    const std::string* digest = row.checksumResult->differingDigest();
    return {Tone::differs, "The file doesn't match it", "dialog-error-symbolic",
            digest ? RillvaneText::Format::hexLines(*digest) : std::string()};
}

Content content(const DownloadRow& row) {
    Content made;
    made.piecesAccessibleValue = piecesValue(row);
    made.piecesFooter = row.resumable ? "Each piece comes over its own connection. When one finishes, it takes over "
                                        "half of the biggest piece left."
                                      : "This server sends the file in one piece, over one connection.";
    if (row.checksum) {
        made.algorithm = std::string(row.checksum->algorithm.name());
        made.digest = RillvaneText::Format::hexLines(row.checksum->hex);
        made.status = checksumStatus(row);
        made.checksumButton = "Change Checksum\u2026";
    } else {
        made.checksumButton = "Add Checksum\u2026";
    }
    made.name = row.name;
    made.size = row.size ? System::ByteCount::file(*row.size) : "Not known yet";
    made.downloaded = System::ByteCount::file(row.done);
    made.connections = std::to_string(row.connections);
    made.folder = System::Paths::abbreviateTilde(row.folder.filePath());
    if (row.rule) {
        made.ruleLine = "by the rule for " + RuleText::subject(*row.rule);
    }
    made.added = System::Formatters::dateAndTime(row.added);
    made.link = row.url.absoluteString();
    made.updateLink = row.allowed().updateLink;
    return made;
}

// Bytes are scaled to points: with a size of 1000 and a width of 200, a piece starting at 500 with
// 250 bytes done gives an accent fill at 100, 50 wide, then a separator at 100, 1 wide. The
// separator follows its piece's fill in the list, and a piece starting at 0 gets none.
Bar bar(const RillvaneCore::PieceList& pieces, std::optional<std::int64_t> size, bool finished, double width) {
    Bar made;
    // This also keeps the division below from a zero size.
    if (!size || *size <= 0) {
        made.allAccent = finished;
        return made;
    }
    const double scale = width / static_cast<double>(*size);
    for (const RillvaneCore::Piece& piece : pieces) {
        const double x = static_cast<double>(piece.start) * scale;
        made.fills.push_back({Fill::Kind::accent, x, static_cast<double>(piece.done) * scale});
        if (piece.start > 0) {
            made.fills.push_back({Fill::Kind::separator, x, 1});
        }
    }
    return made;
}

} // namespace RillvaneUI::Details
