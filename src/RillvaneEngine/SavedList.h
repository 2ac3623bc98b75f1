#pragma once

#include "RillvaneCore/DownloadRecord.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <ranges>
#include <vector>

namespace RillvaneEngine {

// A record as one save hands it to the store. The engine hands the same object again, save after save, while the
// download's record stays as it was, so that a long list costs a save little more than its changes.
using SavedRecord = std::shared_ptr<const RillvaneCore::DownloadRecord>;

// The records of one save, in list order, held in blocks that copies share: a copy costs a pointer per block, and a
// change copies only the block it falls in when another list still holds that block. So the engine keeps the list
// it last saved, changes the entries of the downloads that changed, and hands the store a copy, in time of the
// changes rather than of the list's length. A list is used on one thread at a time; copies may be used on others.
class SavedList {
public:
    static constexpr std::size_t blockSize = 64;

    SavedList() = default;
    // The records in order.
    SavedList(std::vector<SavedRecord> records); // NOLINT(google-explicit-constructor): a list is its records
    SavedList(const SavedList&) = default;
    SavedList& operator=(const SavedList&) = default;
    // The list moved from is left empty.
    SavedList(SavedList&& other) noexcept;
    SavedList& operator=(SavedList&& other) noexcept;
    ~SavedList() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const SavedRecord& operator[](std::size_t index) const { return (*blocks_[index / blockSize])[index % blockSize]; }
    // Every record in order, as a random-access range.
    auto records() const {
        return std::views::iota(std::size_t{0}, size_) |
               std::views::transform([this](std::size_t index) -> const SavedRecord& { return (*this)[index]; });
    }
    // The records in order, as a plain vector.
    std::vector<SavedRecord> toVector() const;

    void set(std::size_t index, SavedRecord record);
    void push_back(SavedRecord record);
    void clear();

    // How many records at the start of this list are, one for one, the same objects as `projection` of the entries of
    // `other` (by pointer).
    template <class Entry, class Projection = std::identity>
    std::size_t samePrefix(const std::vector<Entry>& other, Projection projection = {}) const {
        const std::size_t limit = std::min(size_, other.size());
        std::size_t index = 0;
        for (const auto& block : blocks_) {
            for (const SavedRecord& record : *block) {
                if (index == limit || record != std::invoke(projection, other[index])) {
                    return index;
                }
                ++index;
            }
        }
        return index;
    }

private:
    using Block = std::vector<SavedRecord>;
    // The block at `position`, copied first when another list holds it too.
    Block& own(std::size_t position);

    std::vector<std::shared_ptr<Block>> blocks_;
    std::size_t size_ = 0;
};

} // namespace RillvaneEngine
