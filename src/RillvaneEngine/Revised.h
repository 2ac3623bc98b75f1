#pragma once

#include <cstdint>
#include <utility>

namespace RillvaneEngine {

// A value that counts the times it was opened for change, so that a reader who kept the count can tell cheaply
// that it is still the value it saw. Reading goes through `*` and `->`; changing only through `edit()`, so that no
// change goes uncounted (a count raised without a change only costs the reader a comparison).
template <class T> class Revised {
public:
    explicit Revised(T value) : value_(std::move(value)) {}

    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }
    T& edit() {
        ++revision_;
        return value_;
    }
    // Starts at 0 and only grows.
    std::uint64_t revision() const { return revision_; }

private:
    T value_;
    std::uint64_t revision_ = 0;
};

} // namespace RillvaneEngine
