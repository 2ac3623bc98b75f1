/*
 * Builds the value the window reads for one download from the engine's view of it. Identity, size,
 * links and checksum come from the stored record, while done bytes, pieces, connections and queue
 * place come from the view's live side. The status is worded last, because its text depends on
 * whether a check is still to come.
 */
#include "RillvaneUI/Downloads/DownloadRow.h"

#include "RillvaneText/Format.h"

#include <algorithm>

namespace RillvaneUI {
namespace {

using RillvaneCore::DownloadState;
using Case = DownloadState::Case;

// The rule with the record's rule id; null when none.
std::shared_ptr<const RillvaneCore::Rule> ruleOf(const DownloadRow::Rules& rules,
                                                 const RillvaneCore::DownloadRecord& record) {
    if (!record.rule) {
        return nullptr;
    }
    const auto found = std::ranges::find_if(
        rules, [&](const std::shared_ptr<const RillvaneCore::Rule>& rule) { return rule->id == *record.rule; });
    // Shares the caller's object instead of copying the rule: rows compare rules by pointer, so a
    // copy would make an unchanged row look changed. An id no longer in the list gives null.
    return found == rules.end() ? nullptr : *found;
}

} // namespace

std::optional<double> rowFraction(const RillvaneEngine::DownloadView& download) {
    const RillvaneCore::DownloadRecord& record = download.record;
    // Only a running download is measured by its live pieces.
    if (record.state.which() != Case::downloading) {
        return record.fraction();
    }
    // A negative size is no size, and live counts ahead of a wrong size must not run past the end of the bar.
    if (!record.size || *record.size < 0) {
        return std::nullopt;
    }
    // An empty file counts as complete; dividing would give 0/0, which the clamp cannot mend.
    if (*record.size == 0) {
        return 1.0;
    }
    // The cast keeps the fraction: 150 of 200 bytes gives 0.75, where integer division gives 0.
    // 250 of 200 gives 1.25, clamped to 1.
    const double fraction = static_cast<double>(download.livePieces.doneBytes()) / static_cast<double>(*record.size);
    return std::clamp(fraction, 0.0, 1.0);
}

const System::Url& DownloadRow::rootFile() {
    static const System::Url root = System::Url::file("/");
    return root;
}

const System::Url& DownloadRow::rootFolder() {
    static const System::Url root = System::Url::file("/", true);
    return root;
}

DownloadRow DownloadRow::make(const RillvaneEngine::DownloadView& download, const Rules& rules,
                              std::optional<RillvaneEngine::LimitedNetwork> limitedNetwork) {
    const RillvaneCore::DownloadRecord& record = download.record;
    DownloadRow row;
    row.id = record.id;
    row.name = record.displayName();
    row.state = record.state;
    row.fraction = rowFraction(download);
    row.size = record.size;
    row.done = download.livePieces.doneBytes();
    row.connections = download.connections;
    row.resumable = record.resumable;
    row.pieces = download.livePieces;
    row.url = record.url;
    row.folder = record.folder;
    row.file = record.file;
    row.added = record.added;
    row.opensWebPage = record.opensWebPage.value_or(false);
    row.checksum = record.checksum;
    row.checksumResult = record.checksumResult;
    row.rule = ruleOf(rules, record);
    row.place = download.place;
    row.prioritized = record.prioritized.value_or(false);
    row.nothingToCheck = download.nothingLeftToCheck;
    if (row.nothingToCheck) {
        // The finished line would say the file is being checked; no check is coming for a file that is gone.
        RillvaneEngine::DownloadView unchecked = download;
        // Reset on a copy only, so the row keeps its checksum.
        unchecked.record.checksum.reset();
        row.status = RillvaneText::Format::status(unchecked, limitedNetwork);
        if (!row.status.empty()) {
            row.status += RillvaneText::Format::joiner;
        }
        // Reads the untouched record, which must hold a checksum whenever the engine sets this
        // flag.
        row.status += std::string(record.checksum->algorithm.name()) + " not checked: the file is gone";
    } else {
        row.status = RillvaneText::Format::status(download, limitedNetwork);
    }
    return row;
}

} // namespace RillvaneUI
