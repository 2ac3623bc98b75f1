#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneCore/Speed.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/Ports.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace RillvaneEngine {

// The engine's live object for one download: its record together with what exists only while the program runs.
// The download manager owns it and alone changes it; everyone else reads it through a const reference, which
// offers the record, id, speed, connections, time left, live pieces and piece labels.
class Download {
public:
    // One running transfer of the download.
    class Active {
    public:
        Active(std::unique_ptr<Transfer> transfer, std::int64_t token, bool isProbe)
            : transfer(std::move(transfer)), token(token), isProbe(isProbe) {}

        // The first three are fixed at creation.
        std::unique_ptr<Transfer> transfer;
        std::int64_t token;                 // its events carry it, so those of a replaced transfer are recognised
        bool isProbe;                       // the probe's answer decides the file
        std::optional<std::int64_t> offset; // the file offset it was accepted at; absent until then
    };

    // A running measuring window: its start on the scheduler's clock, this download's done bytes and all
    // downloads' received bytes at that start.
    struct Window {
        double time = 0;
        std::int64_t bytes = 0;
        std::int64_t total = 0;
        friend bool operator==(const Window&, const Window&) = default;
    };

    static constexpr int noCap = std::numeric_limits<int>::max();

    explicit Download(RillvaneCore::DownloadRecord record) : record_(std::move(record)) {}
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    const RillvaneCore::DownloadRecord& record() const { return record_; }
    RillvaneCore::DownloadRecord& record() { return record_; }
    std::int64_t id() const { return record_.id; }
    // The smoothed speed in bytes per second while downloading; 0 in every other state.
    double speed() const;
    // The running transfers, the probe and those not accepted yet included.
    int connections() const { return static_cast<int>(transfers.size()); }
    // Estimated seconds to completion, set by the ticker and cleared when the download halts.
    std::optional<double> secondsLeft() const { return secondsLeft_; }
    std::optional<double>& secondsLeft() { return secondsLeft_; }
    // The record's pieces with what the accepted transfers have written folded in.
    RillvaneCore::PieceList livePieces() const;
    // The value views read, with the place in the queue the manager gives it.
    DownloadView view(std::optional<std::int64_t> place) const;
    // The log name of a download: "download 7".
    static std::string label(std::int64_t id) { return "download " + std::to_string(id); }
    std::string label() const { return label(id()); }
    // The log name of the piece that starts at `start`: "download 7, piece 3" (piece 1 when none starts there).
    std::string pieceLabel(std::int64_t start) const;

    // Live state, changed by the manager only.
    std::map<std::int64_t, Active> transfers; // keyed by the start of the piece each serves; the probe under 0
    std::shared_ptr<PieceFile> file;          // the open partial file while pieces are written
    RillvaneCore::SpeedMeter meter;
    std::unique_ptr<Cancellable> retry;  // the pending retry timer
    int failures = 0;                    // failed attempts since the last progress
    int connectionCap = noCap;           // from the site rules, lowered when the server pushes back
    int target = 2;                      // connections aimed for now
    std::optional<int> previousTarget;   // the target before the running trial of more connections
    bool growing = true;                 // whether trials of more connections may still be made
    std::optional<double> lastRate;      // bytes per second in the last measuring window
    std::optional<double> lastTotalRate; // all downloads together in that window
    std::optional<Window> window;
    std::optional<std::int64_t> lastLive; // live done bytes at the previous tick
    bool allowedOnLimitedNetwork = false;
    // The record as the last save handed it to the store; handed again while the record stays equal to it.
    SavedRecord saved;

private:
    RillvaneCore::DownloadRecord record_;
    std::optional<double> secondsLeft_;
};

} // namespace RillvaneEngine
