/*
 * Answers views and log lines by combining the download's record with its job's live figures,
 * changing neither.
 */
#include "RillvaneEngine/Download.h"

namespace RillvaneEngine {

using RillvaneCore::DownloadState;

double Download::speed() const {
    return record_->state.which() == DownloadState::Case::downloading ? job_.bytesPerSecond() : 0;
}

DownloadView Download::view(std::optional<std::int64_t> place) const {
    return DownloadView{*record_,     speed(), secondsLeft(),     connections(),
                        livePieces(), place,   job_.heldBackBy(), job_.retryingIn()};
}

std::string Download::pieceLabel(std::int64_t start) const {
    auto index = record_->pieces.index(start);
    // Indexes count from 0 but labels from 1, so the piece at index 2 is logged as "piece 3".
    return label(record_->id) + ", piece " + std::to_string(index ? *index + 1 : 1);
}

} // namespace RillvaneEngine
