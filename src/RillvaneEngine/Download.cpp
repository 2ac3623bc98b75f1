#include "RillvaneEngine/Download.h"

#include <algorithm>

namespace RillvaneEngine {

using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;

double Download::speed() const {
    return record_.state.which() == DownloadState::Case::downloading ? meter_.bytesPerSecond() : 0;
}

PieceList Download::livePieces() const {
    std::vector<Piece> pieces;
    pieces.reserve(record_.pieces.size());
    for (const Piece& saved : record_.pieces) {
        Piece piece = saved;
        auto running = transfers_.find(saved.start);
        if (running != transfers_.end() && running->second.offset && running->second.transfer) {
            // Widened so that a hostile position or start cannot overflow the difference.
            __int128 written = static_cast<__int128>(running->second.transfer->position()) - saved.start;
            __int128 done = std::max<__int128>(written, saved.done);
            if (auto length = saved.length()) {
                done = std::min<__int128>(done, *length);
            }
            done = std::clamp<__int128>(done, 0, std::numeric_limits<std::int64_t>::max());
            piece.done = static_cast<std::int64_t>(done);
        }
        pieces.push_back(piece);
    }
    return PieceList(std::move(pieces));
}

DownloadView Download::view(std::optional<std::int64_t> place) const {
    return DownloadView{record_, speed(), secondsLeft_, connections(), livePieces(), place};
}

std::string Download::pieceLabel(std::int64_t start) const {
    auto index = record_.pieces.index(start);
    return label(record_.id) + ", piece " + std::to_string(index ? *index + 1 : 1);
}

} // namespace RillvaneEngine
