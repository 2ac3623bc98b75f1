#pragma once

#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the details pane says about one download, worked out from its row alone; the pane only lays it out.
namespace RillvaneUI::Details {

inline constexpr std::string_view emptyTitle = "Select a download";
inline constexpr std::string_view emptySymbol = "help-about-symbolic";

// The line under an expected checksum.
struct ChecksumStatus {
    enum class Tone { secondary, matches, differs };
    Tone tone = Tone::secondary;
    std::string text;
    std::string_view symbol; // empty for none
    // While it differs: the file's own digest in lines of 32.
    std::string digest;
    friend bool operator==(const ChecksumStatus&, const ChecksumStatus&) = default;
};
// Only for a row that has a checksum.
ChecksumStatus checksumStatus(const DownloadRow& row);

struct Content {
    std::string name; // the file the pane describes, at its top
    std::string piecesAccessibleValue;
    std::string piecesFooter;
    // The checksum section: without one, "None given" and "Add Checksum…".
    std::optional<std::string> algorithm;
    std::string digest; // in lines of 32
    std::optional<ChecksumStatus> status;
    std::string checksumButton;
    std::string size;
    std::string downloaded;
    std::string connections;
    std::string folder; // the home folder as "~"
    std::optional<std::string> ruleLine;
    std::string added;
    std::string link;
    bool updateLink = false;
    friend bool operator==(const Content&, const Content&) = default;
};
Content content(const DownloadRow& row);

// One fill of the pieces bar, in points from its left edge, over its whole height.
struct Fill {
    enum class Kind { accent, separator };
    Kind kind;
    double x = 0;
    double width = 0;
    friend bool operator==(const Fill&, const Fill&) = default;
};
struct Bar {
    bool allAccent = false; // the whole bar in the accent colour (finished without a usable size)
    std::vector<Fill> fills;
    friend bool operator==(const Bar&, const Bar&) = default;
};
// What the pieces bar of `width` points draws over its base fill.
Bar bar(const RillvaneCore::PieceList& pieces, std::optional<std::int64_t> size, bool finished, double width);

} // namespace RillvaneUI::Details
