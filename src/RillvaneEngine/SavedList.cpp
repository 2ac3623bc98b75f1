#include "RillvaneEngine/SavedList.h"

#include <atomic>
#include <utility>

namespace RillvaneEngine {

SavedList::SavedList(std::vector<SavedRecord> records) {
    for (auto& record : records) {
        push_back(std::move(record));
    }
}

SavedList::SavedList(SavedList&& other) noexcept
    : blocks_(std::exchange(other.blocks_, {})), size_(std::exchange(other.size_, 0)) {}

SavedList& SavedList::operator=(SavedList&& other) noexcept {
    blocks_ = std::exchange(other.blocks_, {});
    size_ = std::exchange(other.size_, 0);
    return *this;
}

std::vector<SavedRecord> SavedList::toVector() const {
    std::vector<SavedRecord> records;
    records.reserve(size_);
    for (const auto& block : blocks_) {
        records.insert(records.end(), block->begin(), block->end());
    }
    return records;
}

SavedList::Block& SavedList::own(std::size_t position) {
    std::shared_ptr<Block>& block = blocks_[position];
    if (block.use_count() > 1) {
        block = std::make_shared<Block>(*block);
    } else {
        // The count is 1: no other list holds the block, and none can take it from here. The fence orders this
        // thread's changes after what the last other holder read before it let go of the block.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *block;
}

void SavedList::set(std::size_t index, SavedRecord record) {
    own(index / blockSize)[index % blockSize] = std::move(record);
}

void SavedList::push_back(SavedRecord record) {
    if (size_ % blockSize == 0) {
        auto block = std::make_shared<Block>();
        block->reserve(blockSize);
        blocks_.push_back(std::move(block));
    }
    own(blocks_.size() - 1).push_back(std::move(record));
    ++size_;
}

void SavedList::clear() {
    blocks_.clear();
    size_ = 0;
}

} // namespace RillvaneEngine
