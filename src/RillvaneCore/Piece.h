#pragma once

#include "System/Json.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace RillvaneCore {

// One byte range of a download, fetched by its own ranged request. `end` is exclusive; an absent `end` means the
// piece runs to the end of a file whose size is not known. `done` counts the bytes written contiguously from `start`.
//
// The derived values saturate at the limits of 64 bits, so a corrupt stored piece cannot make them overflow.
struct Piece {
    std::int64_t start = 0;
    std::optional<std::int64_t> end = std::nullopt;
    std::int64_t done = 0;

    // The offset of the next byte to fetch.
    std::int64_t next() const;
    // Bytes still to fetch, never below 0; absent when the end is not known.
    std::optional<std::int64_t> remaining() const;
    std::optional<std::int64_t> length() const;
    bool isComplete() const;

    // Sets `done`, clamped to 0 … length (no upper bound while the end is not known).
    void setDone(std::int64_t value);

    bool operator==(const Piece&) const = default;

    // {"start", "end", "done"}, "end" left out when absent. Reading throws System::DecodingError.
    System::Json::Value toJson() const;
    static Piece fromJson(const System::Json::Value& value);
};

// A download's pieces in file order: contiguous from 0, never overlapping; empty until the link has been probed.
class PieceList {
public:
    using iterator = std::vector<Piece>::iterator;
    using const_iterator = std::vector<Piece>::const_iterator;

    PieceList() = default;
    PieceList(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}
    PieceList(std::initializer_list<Piece> pieces) : pieces_(pieces) {}

    iterator begin() { return pieces_.begin(); }
    iterator end() { return pieces_.end(); }
    const_iterator begin() const { return pieces_.begin(); }
    const_iterator end() const { return pieces_.end(); }
    std::size_t size() const { return pieces_.size(); }
    bool empty() const { return pieces_.empty(); }
    Piece& operator[](std::size_t index) { return pieces_[index]; }
    const Piece& operator[](std::size_t index) const { return pieces_[index]; }
    Piece& front() { return pieces_.front(); }
    const Piece& front() const { return pieces_.front(); }
    Piece& back() { return pieces_.back(); }
    const Piece& back() const { return pieces_.back(); }
    iterator insert(const_iterator position, const Piece& piece) { return pieces_.insert(position, piece); }
    void push_back(const Piece& piece) { pieces_.push_back(piece); }
    void clear() { pieces_.clear(); }
    const std::vector<Piece>& pieces() const { return pieces_; }

    // The sum of `done` over all pieces (saturating); 0 for an empty list.
    std::int64_t doneBytes() const;
    // False for an empty list; otherwise every piece has a known end and is complete.
    bool allComplete() const;
    // The position of the first piece that starts at `starting`.
    std::optional<std::size_t> index(std::int64_t starting) const;

    bool operator==(const PieceList&) const = default;

    // A JSON array in file order; one piece that fails to read fails the list.
    System::Json::Value toJson() const;
    static PieceList fromJson(const System::Json::Value& value);

private:
    std::vector<Piece> pieces_;
};

} // namespace RillvaneCore
