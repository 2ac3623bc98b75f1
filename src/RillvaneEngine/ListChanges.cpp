/*
 * Folds two successive saves into one by id: the later save's records go in first, then its
 * removals, then its order.
 */
#include "RillvaneEngine/ListChanges.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace RillvaneEngine {

void ListChanges::merge(ListChanges later) {
    // Positions stay right because the loop below only replaces or appends; entries of `written`
    // are erased only after the last lookup.
    std::unordered_map<std::int64_t, std::size_t> at;
    at.reserve(written.size());
    for (std::size_t index = 0; index < written.size(); ++index) {
        at.emplace(written[index]->id, index);
    }
    for (SavedRecord& record : later.written) {
        const std::int64_t id = record->id;
        if (const auto found = at.find(id); found != at.end()) {
            written[found->second] = std::move(record); // keeps its place among the new ones
        } else {
            at.emplace(id, written.size());
            written.push_back(std::move(record));
        }
        std::erase(removed, id); // written again after it went: the later save holds it
    }
    // An id is noted as removed even if its record was only in `written`: with 1 and 2 written,
    // removing 2 leaves 1 written and 2 removed.
    if (!later.removed.empty()) {
        const std::unordered_set<std::int64_t> gone(later.removed.begin(), later.removed.end());
        std::erase_if(written, [&](const SavedRecord& record) { return gone.contains(record->id); });
        for (const std::int64_t id : later.removed) {
            if (std::ranges::find(removed, id) == removed.end()) {
                removed.push_back(id);
            }
        }
    }
    // Without a later order the earlier one stands, even if it lists ids just removed.
    if (later.order) {
        order = std::move(later.order);
    }
}

} // namespace RillvaneEngine
