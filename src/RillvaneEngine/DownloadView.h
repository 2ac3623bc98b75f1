#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/Piece.h"

#include <cstdint>
#include <optional>
#include <string>

namespace RillvaneEngine {

// What windows, menus and commands read of one download: a copy of its record together with the values that exist
// only while the program runs, taken from the engine at one moment. It holds nothing of the engine's own (transfers,
// partial file, retry timer), so it stays valid after the download changes or goes; read it again for fresh values.
struct DownloadView {
    RillvaneCore::DownloadRecord record;
    // The smoothed speed in bytes per second while downloading; 0 in every other state. Finite, never negative.
    double speed = 0;
    // Estimated seconds to completion while downloading and measured long enough; absent otherwise.
    std::optional<double> secondsLeft;
    // The running transfers, the probe and those not accepted yet included.
    int connections = 0;
    // The record's pieces with what the accepted transfers have written folded in.
    RillvaneCore::PieceList livePieces;
    // The 1-based place in the engine's queue; absent when the download is not queued.
    std::optional<std::int64_t> place;
    // The server whose per-server connection limit holds the download at no transfer (its probe not sent, or
    // downloading with none); absent otherwise.
    std::optional<std::string> waitingFor;
    // The whole seconds until its pending retry, at least 1; absent while none is pending.
    std::optional<std::int64_t> retryIn;

    std::int64_t id() const { return record.id; }

    friend bool operator==(const DownloadView&, const DownloadView&) = default;
};

} // namespace RillvaneEngine
