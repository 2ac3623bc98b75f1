/*
 * Overloads that write a Piece or a Work as text to a stream; each stands in the namespace of the
 * type it prints, so that GoogleTest finds it by argument-dependent lookup.
 */
#pragma once

#include "RillvaneCore/Piece.h"
#include "RillvaneCore/Planner.h"

#include <ostream>

// Readable failure messages for the piece types.
namespace RillvaneCore {

inline void PrintTo(const Piece& piece, std::ostream* out) {
    *out << "{start " << piece.start << ", end ";
    if (piece.end) {
        *out << *piece.end;
    } else {
        *out << "absent";
    }
    *out << ", done " << piece.done << "}";
}

namespace Planner {

inline void PrintTo(const Work& work, std::ostream* out) {
    if (work.kind == Work::Kind::piece) {
        *out << "piece(" << work.start << ")";
    } else {
        *out << "split(" << work.start << ", at " << work.at << ")";
    }
}

} // namespace Planner
} // namespace RillvaneCore
