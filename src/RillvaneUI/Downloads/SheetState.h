#pragma once

#include "RillvaneCore/Checksum.h"
#include "System/Url.h"

#include <optional>
#include <string>
#include <string_view>

// What the checksum and fresh-link sheets show for the text typed so far, by the parsers their actions use.
namespace RillvaneUI::SheetState {

inline constexpr std::string_view checksumExplanation =
    "Paste the SHA-256, SHA-1 or MD5 the site gives for this file. A finished file is checked now; otherwise it's "
    "checked once every byte is in.";
inline constexpr std::string_view linkExplanation =
    "Paste a fresh link to the same file. What's downloaded stays; if it turns out to be a different file, the "
    "download stops and says so.";

struct Checksum {
    std::string title;
    bool remove = false; // the Remove button, for a download that has a checksum
    // The status line while the text is not empty: the algorithm's name, else the refusal in red.
    std::optional<std::string> status;
    bool statusRed = false;
    std::optional<RillvaneCore::Checksum> parsed; // Check is enabled exactly when present
    friend bool operator==(const Checksum&, const Checksum&) = default;
};
Checksum checksum(bool hasChecksum, std::string_view text);

struct Link {
    std::optional<System::Url> link; // the first link in the text; Update is enabled exactly when present
};
Link link(std::string_view text);

} // namespace RillvaneUI::SheetState
