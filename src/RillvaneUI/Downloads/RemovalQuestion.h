#pragma once

#include "Marbleth/Panels.h"
#include "RillvaneUI/Downloads/DownloadsModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What is asked before downloads leave the list: removing an unfinished download deletes its partial file, so a
// selection where any download has saved bytes is asked about once, as a whole; one with nothing saved (or only
// finished files, which stay on disk) goes without a question.
namespace RillvaneUI::RemovalQuestion {

// The index of the confirming button in `alert`'s buttons.
inline constexpr std::size_t remove = 0;

// The bytes removing `row` deletes: what an unfinished download has saved; none for a finished one.
std::int64_t lost(const DownloadRow& row);

// "Remove 2 downloads and delete what they've saved (1.2 GB)?"; for one download "Remove 1 download and delete
// what it has saved (300 MB)?". When finished downloads are among them, whose files stay, it says which go:
// "Remove 2 downloads? The partial file of 1 (168 kB) is deleted; finished files stay." (`partials` of them have
// saved bytes).
std::string title(std::size_t count, std::int64_t bytes, std::size_t partials = 0, bool finishedAmong = false);

// The question for removing `rows`, Remove and Cancel with Cancel the default; absent when nothing would be lost.
std::optional<Marbleth::Alert> alert(const std::vector<DownloadRow>& rows);

} // namespace RillvaneUI::RemovalQuestion
