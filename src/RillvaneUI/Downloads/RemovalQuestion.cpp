#include "RillvaneUI/Downloads/RemovalQuestion.h"

#include "System/ByteCount.h"

namespace RillvaneUI::RemovalQuestion {

std::int64_t lost(const DownloadRow& row) {
    if (row.is(RillvaneCore::DownloadState::Case::finished)) {
        return 0;
    }
    return row.done > 0 ? row.done : 0;
}

std::string title(std::size_t count, std::int64_t bytes) {
    const std::string size = " (" + System::ByteCount::file(bytes) + ")?";
    if (count == 1) {
        return "Remove 1 download and delete what it has saved" + size;
    }
    return "Remove " + std::to_string(count) + " downloads and delete what they've saved" + size;
}

std::optional<Marbleth::Alert> alert(const std::vector<DownloadRow>& rows) {
    std::int64_t bytes = 0;
    for (const DownloadRow& row : rows) {
        bytes += lost(row);
    }
    if (bytes == 0) {
        return std::nullopt;
    }
    Marbleth::Alert made;
    made.style = Marbleth::Alert::Style::warning;
    made.title = title(rows.size(), bytes);
    made.buttons = {"Remove", "Cancel"};
    // A stray Return keeps the files: only a deliberate choice deletes them.
    made.defaultButton = 1;
    return made;
}

} // namespace RillvaneUI::RemovalQuestion
