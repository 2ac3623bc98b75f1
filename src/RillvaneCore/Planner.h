#pragma once

#include "RillvaneCore/Piece.h"

#include <cstdint>
#include <map>
#include <optional>

namespace RillvaneCore {

// How a file of known size is first cut into pieces, and what a free connection should do next.
namespace Planner {

// Piece boundaries the planner chooses are multiples of this wherever that does not make a piece too small.
inline constexpr std::int64_t alignment = 65536;

// The running transfers of one download: the start of the piece each serves, mapped to the offset it has reached.
using Busy = std::map<std::int64_t, std::int64_t>;

// What a free connection should do.
struct Work {
    enum class Kind {
        piece, // fetch the idle piece that begins at `start`
        split, // cut the running piece that begins at `start` at `at`, and fetch [at, old end) as a new piece
    };

    Kind kind = Kind::piece;
    std::int64_t start = 0;
    std::int64_t at = 0; // only meaningful for `split`

    static Work piece(std::int64_t start) { return Work{Kind::piece, start, 0}; }
    static Work split(std::int64_t start, std::int64_t at) { return Work{Kind::split, start, at}; }

    bool operator==(const Work& other) const {
        return kind == other.kind && start == other.start && (kind == Kind::piece || at == other.at);
    }
};

// The first plan of a file of `size` bytes: at most `connections` pieces of at least `minimum` bytes each (a single
// piece when the file is smaller than that), the inner boundaries aligned where possible.
PieceList split(std::int64_t size, int connections, std::int64_t minimum);

// Prefers the idle open piece with the lowest start; otherwise cuts the busy piece with the most bytes left when both
// halves get at least `minimum` bytes. Absent when there is nothing worth another connection.
std::optional<Work> nextWork(const PieceList& pieces, const Busy& busy, std::int64_t minimum);

} // namespace Planner
} // namespace RillvaneCore
