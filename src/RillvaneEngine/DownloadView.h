#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/Piece.h"

#include <cstdint>
#include <optional>
#include <string>

namespace RillvaneEngine {

// What tells a reader of views whether its view of a download may be out of date, without a copy of the record: a
// view read at this revision, of a download that neither ran then nor runs now, is the download as it stands.
struct DownloadStamp {
    std::int64_t id = 0;
    std::uint64_t revision = 0;
    bool running = false; // DownloadView::running

    friend bool operator==(const DownloadStamp&, const DownloadStamp&) = default;
};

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
    // Grows whenever the engine may have changed the record: an equal revision is an equal record.
    std::uint64_t revision = 0;
    // Finished with a checksum that was never checked, and nothing is at the file's path any more: no check of it
    // will come.
    bool nothingLeftToCheck = false;

    std::int64_t id() const { return record.id; }
    // Whether its values move without its record changing: transfers run, or its state runs.
    bool running() const { return connections > 0 || record.state.isRunning(); }
    DownloadStamp stamp() const { return DownloadStamp{.id = id(), .revision = revision, .running = running()}; }

    friend bool operator==(const DownloadView&, const DownloadView&) = default;
};

} // namespace RillvaneEngine
