#include "RillvaneCore/Planner.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace RillvaneCore::Planner {

namespace {

// Wide enough for any product or sum of two 64-bit values, so plans stay exact for every size.
__extension__ typedef __int128 Wide;

Wide alignDown(Wide offset) {
    Wide remainder = offset % alignment;
    if (remainder < 0) {
        remainder += alignment;
    }
    return offset - remainder;
}

} // namespace

PieceList split(std::int64_t size, int connections, std::int64_t minimum) {
    if (size < 1) {
        return PieceList{Piece{.start = 0, .end = 0, .done = 0}};
    }
    const std::int64_t c = connections < 2 ? 1 : connections;
    const std::int64_t m = minimum < 2 ? 1 : minimum;
    const std::int64_t n = minimum > size ? 1 : std::min(size / m, c);

    std::vector<Piece> pieces;
    pieces.reserve(static_cast<std::size_t>(n));
    std::int64_t previous = 0;
    for (std::int64_t i = 1; i <= n; ++i) {
        std::int64_t boundary = size;
        if (i < n) {
            // q ≤ size, so it fits back into 64 bits.
            const auto q = static_cast<std::int64_t>(Wide{size} * i / n);
            const auto aligned = static_cast<std::int64_t>(alignDown(q));
            boundary = aligned > previous ? aligned : q;
        }
        pieces.push_back(Piece{.start = previous, .end = boundary, .done = 0});
        previous = boundary;
    }
    return PieceList(std::move(pieces));
}

std::optional<Work> nextWork(const PieceList& pieces, const Busy& busy, std::int64_t minimum) {
    std::optional<std::int64_t> idle;
    for (const auto& piece : pieces) {
        if (!busy.contains(piece.start) && !piece.isComplete() && (!idle || piece.start < *idle)) {
            idle = piece.start;
        }
    }
    if (idle) {
        return Work::piece(*idle);
    }

    // Worked in wide integers: the stored offsets are not trusted to keep sums within 64 bits.
    const Piece* candidate = nullptr;
    Wide candidatePosition = 0;
    Wide candidateLeft = 0;
    for (const auto& piece : pieces) {
        const auto reached = busy.find(piece.start);
        if (reached == busy.end() || !piece.end) {
            continue;
        }
        const Wide position = std::max(Wide{piece.start} + piece.done, Wide{reached->second});
        const Wide left = Wide{*piece.end} - position;
        if (left > 0 && left > candidateLeft) {
            candidate = &piece;
            candidatePosition = position;
            candidateLeft = left;
        }
    }
    if (candidate == nullptr) {
        return std::nullopt;
    }

    // Both halves must get at least m bytes.
    const Wide m = minimum < 2 ? 1 : minimum;
    if (candidateLeft < 2 * m) {
        return std::nullopt;
    }
    const Wide middle = candidatePosition + candidateLeft / 2;
    const Wide aligned = alignDown(middle);
    // The cut lies strictly between the position and the end, both 64-bit values.
    const auto at = static_cast<std::int64_t>(aligned - candidatePosition >= m ? aligned : middle);
    return Work::split(candidate->start, at);
}

} // namespace RillvaneCore::Planner
