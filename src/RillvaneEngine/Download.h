#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneCore/Speed.h"
#include "RillvaneEngine/ConnectionTrials.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/Revised.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RillvaneEngine {

class Download;

// Where the list saver notes the downloads whose record was opened for change since its last save, once each.
struct EditLedger {
    std::vector<Download*> unsaved;
};

// The engine's live object for one download: its record together with what exists only while the program runs.
// The download manager owns it and alone changes it; everyone else reads it through a const reference, which
// offers the record, id, speed, connections, time left, live pieces and piece labels. Its live fields are the
// manager's: private, with the manager (and the tests' accessor) as friends.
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

    // Keyed by the start of the piece each serves; the probe under 0.
    using Transfers = std::map<std::int64_t, Active>;

    static constexpr int noCap = std::numeric_limits<int>::max();

    explicit Download(RillvaneCore::DownloadRecord record) : record_(std::move(record)) {}
    // A record the store loaded, held as it is (others may hold it too) until the first change copies it.
    explicit Download(SavedRecord record) : record_(std::move(record)) {}
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // The record as it stands. A reference names it until the download next changes or is saved (either may leave
    // the download holding another object): read it again then, and keep a copy or a view, not the reference.
    const RillvaneCore::DownloadRecord& record() const { return *record_; }
    // Grows whenever the manager may have changed the record: an equal revision means an equal record.
    std::uint64_t revision() const { return record_.revision(); }
    std::int64_t id() const { return record_->id; }
    // The smoothed speed in bytes per second while downloading; 0 in every other state.
    double speed() const;
    // The running transfers, the probe and those not accepted yet included.
    int connections() const { return static_cast<int>(transfers_.size()); }
    // Estimated seconds to completion, set by the ticker and cleared when the download halts.
    std::optional<double> secondsLeft() const { return secondsLeft_; }
    // The record's pieces with what the accepted transfers have written folded in.
    RillvaneCore::PieceList livePieces() const;
    // The value views read, with the place in the queue the manager gives it.
    DownloadView view(std::optional<std::int64_t> place) const;
    // The log name of a download: "download 7".
    static std::string label(std::int64_t id) { return "download " + std::to_string(id); }
    std::string label() const { return label(id()); }
    // The log name of the piece that starts at `start`: "download 7, piece 3" (piece 1 when none starts there).
    std::string pieceLabel(std::int64_t start) const;

private:
    friend class DownloadManager;
    friend class ListSaver;
    friend class DownloadQueue;
    friend class DownloadJob;
    friend struct ManagerInternals; // tests read the live fields and set some up

    // The record, opened for change: the only way the record is changed, so that the next save finds the download
    // among those that changed. The first opening since the last save (the revision still the saved one) notes it.
    // While the last save's list holds the record, this changes a copy, which the download then holds: a reference
    // to the record taken before the call names the record as it was, so read it again after.
    RillvaneCore::DownloadRecord& edit() {
        if (ledger_ && record_.revision() == savedRevision_) {
            ledger_->unsaved.push_back(this);
        }
        // Likewise for the next change notice, which names the downloads changed since the last one.
        if (noticed_ && !onNotice_) {
            onNotice_ = true;
            noticed_->push_back(this);
        }
        return record_.edit();
    }

    // Read through `*`/`->`, changed only through `edit()`. Shared with `saved_` from a save until the next change,
    // so that a download unchanged since the last save holds its record once.
    Revised<RillvaneCore::DownloadRecord> record_;
    std::optional<double> secondsLeft_;
    Transfers transfers_;
    std::shared_ptr<PieceFile> file_; // the open partial file while pieces are written
    RillvaneCore::SpeedMeter meter_;
    // The pending retry timer, or the free-space answer a full disk waits for: either keeps `fill` from starting
    // transfers, and halting cancels either.
    std::unique_ptr<Cancellable> retry_;
    int failures_ = 0;                     // failed attempts since the last progress
    int connectionCap_ = noCap;            // from the site rules, lowered when the server pushes back
    ConnectionTrial trial_;                // the connection target and its trials
    std::optional<std::int64_t> lastLive_; // live done bytes at the previous tick
    bool allowedOnLimitedNetwork_ = false;
    // Its probe passed the free-space check: what it still has to write counts against the space others are
    // checked against.
    bool admitted_ = false;
    // It resumed from bytes the list counted as saved, which a digest that differs then puts in doubt.
    bool trustedSaved_ = false;
    // It was fetched afresh once after a digest that differed; a second difference is final.
    bool refetched_ = false;
    // The record as the last save handed it to the store (most often the very object `record_` holds); handed again
    // while the record stays equal to it.
    SavedRecord saved_;
    std::uint64_t savedRevision_ = 0; // the record's revision when `saved_` was last matched to it
    EditLedger* ledger_ = nullptr;    // the list saver's, once the download is in the manager's list
    std::size_t place_ = 0;           // the download's position in the manager's list
    // Where the manager notes the downloads new or opened for change since its last change notice, and whether this
    // one is on that list.
    std::vector<Download*>* noticed_ = nullptr;
    bool onNotice_ = false;
    // The queue's order keys as the queue last read them (while queued) and the 1-based place it last numbered.
    struct QueueSpot {
        bool later = true; // not prioritized
        std::int64_t key = 0;
        std::int64_t place = 0;
    };
    QueueSpot spot_;
};

} // namespace RillvaneEngine
