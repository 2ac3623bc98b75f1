#pragma once

#include "RillvaneCore/DownloadRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace RillvaneEngine {

// A record as one save hands it to the store. The engine hands the same object again while the download's record
// stays as it was, and never changes it afterwards, so the store may read it on its own thread.
using SavedRecord = std::shared_ptr<const RillvaneCore::DownloadRecord>;

// What one save changes in the saved list, so that a save costs what changed rather than the list's length.
struct ListChanges {
    // The records new or changed since the last save, at most one per id. A record whose id the list does not hold
    // yet goes after every record it holds, those of one save in this order.
    std::vector<SavedRecord> written;
    // The ids of the downloads that left the list.
    std::vector<std::int64_t> removed;
    // The whole list's ids in order, when the order of the records already saved changed; absent otherwise.
    std::optional<std::vector<std::int64_t>> order;

    bool empty() const { return written.empty() && removed.empty() && !order; }
    // Folds a later save's changes into these, as one save making both would: its records replace earlier ones of
    // the same id, and its removals drop them.
    void merge(ListChanges later);
};

} // namespace RillvaneEngine
