/*
 * Adds up what removing the rows would delete and words the question from it. alert() asks lost()
 * about each row, then gives title() the sum, the number of rows with saved bytes and whether a
 * finished one is among them.
 */
#include "RillvaneUI/Downloads/RemovalQuestion.h"

#include "System/ByteCount.h"

namespace RillvaneUI::RemovalQuestion {

std::int64_t lost(const DownloadRow& row) {
    if (row.is(RillvaneCore::DownloadState::Case::finished)) {
        return 0;
    }
    // A negative count is taken as nothing saved, so it can't lower the sum of the other rows.
    return row.done > 0 ? row.done : 0;
}

std::string title(std::size_t count, std::int64_t bytes, std::size_t partials, bool finishedAmong) {
    const std::string size = " (" + System::ByteCount::file(bytes) + ")";
    const std::string downloads = std::to_string(count) + (count == 1 ? " download" : " downloads");
    // `count` covers all rows, `partials` only those with saved bytes. One finished row, one with
    // nothing saved and one with some give "Remove 3 downloads?" and "The partial file of 1".
    if (finishedAmong) {
        const std::string files = partials == 1
                                      ? "The partial file of 1" + size + " is deleted"
                                      : "The partial files of " + std::to_string(partials) + size + " are deleted";
        return "Remove " + downloads + "? " + files + "; finished files stay.";
    }
    if (count == 1) {
        return "Remove 1 download and delete what it has saved" + size + "?";
    }
    return "Remove " + downloads + " and delete what they've saved" + size + "?";
}

std::optional<Marbleth::Alert> alert(const std::vector<DownloadRow>& rows) {
    std::int64_t bytes = 0;
    std::size_t partials = 0;
    bool finishedAmong = false;
    for (const DownloadRow& row : rows) {
        const std::int64_t each = lost(row);
        bytes += each;
        partials += each > 0 ? 1 : 0;
        finishedAmong = finishedAmong || row.is(RillvaneCore::DownloadState::Case::finished);
    }
    // No row adds less than 0, so a sum of 0 means that no row loses anything, and past this point
    // `partials` is at least 1.
    if (bytes == 0) {
        return std::nullopt;
    }
    Marbleth::Alert made;
    made.style = Marbleth::Alert::Style::warning;
    made.title = title(rows.size(), bytes, partials, finishedAmong);
    // The order is fixed by `remove`, which is index 0, and by the default below, which is Cancel
    // at index 1.
    made.buttons = {"Remove", "Cancel"};
    // A stray Return keeps the files: only a deliberate choice deletes them.
    made.defaultButton = 1;
    return made;
}

} // namespace RillvaneUI::RemovalQuestion
