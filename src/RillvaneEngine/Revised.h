#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace RillvaneEngine {

// A value that counts the times it was opened for change, so that a reader who kept the count can tell cheaply
// that it is still the value it saw. Reading goes through `*` and `->`; changing only through `edit()`, so that no
// change goes uncounted (a count raised without a change only costs the reader a comparison).
//
// The value can be shared, read-only, with holders on other threads (`shared()`): the first `edit()` after that
// copies it and changes the copy, so that what they hold never changes under them. A reference from `*` or `->`
// therefore names the value as it was before such an edit; read it again after the edit. The copy made by that edit
// stays the one the edits change, and its references valid, until it is shared again or `adopt` replaces it.
template <class T> class Revised {
public:
    explicit Revised(T value) : value_(std::make_shared<T>(std::move(value))), owned_(true) {}
    // A value others may hold too: never changed in place.
    explicit Revised(std::shared_ptr<const T> value) : value_(std::move(value)) {}

    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }
    T& edit() {
        ++revision_;
        if (!owned_ || value_.use_count() > 1) {
            auto copy = std::make_shared<T>(*value_);
            T& changed = *copy;
            value_ = std::move(copy);
            owned_ = true;
            return changed;
        }
        // No other holder is left, and none can take it from here without this thread. The fence orders these
        // changes after what the last other holder read before it let go.
        std::atomic_thread_fence(std::memory_order_acquire);
        // Made here as a T (`owned_`), so changing it is sound.
        return const_cast<T&>(*value_);
    }
    // The value as it stands, to be held read-only; the next `edit()` leaves it as it is.
    std::shared_ptr<const T> shared() const { return value_; }
    // Takes `value`, equal to the current one, in its place, so that one object serves both holders; the revision
    // stays, since nothing a reader sees changes. References to the value replaced go with it.
    void adopt(std::shared_ptr<const T> value) {
        value_ = std::move(value);
        owned_ = false;
    }
    // Starts at 0 and only grows.
    std::uint64_t revision() const { return revision_; }

private:
    std::shared_ptr<const T> value_; // never null
    bool owned_ = false;             // made here, as a T that may change in place while no one else holds it
    std::uint64_t revision_ = 0;
};

} // namespace RillvaneEngine
