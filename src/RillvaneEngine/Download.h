#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneCore/Speed.h"
#include "RillvaneEngine/ChangeJournal.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/DownloadView.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/Revised.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RillvaneEngine {

// The engine's live object for one download: its record together with what exists only while the program runs, its
// job among it. The download manager owns it and alone changes it; everyone else reads it through a const
// reference, which offers the record, id, speed, connections, time left, live pieces, piece labels and its job's
// read-only state. Its bookkeeping for the list's saving, queue and change notices is private to the engine's parts
// that keep it.
class Download {
public:
    // The extension a download's partial file has after its final name while it is being written.
    static constexpr std::string_view partialExtension = "rillvane";

    explicit Download(RillvaneCore::DownloadRecord record) : record_(std::move(record)) {}
    // A record the store loaded, held as it is (others may hold it too) until the first change copies it.
    explicit Download(SavedRecord record) : record_(std::move(record)) {}
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    // Leaves the change journal, so that no reader meets it once it is gone.
    ~Download() {
        if (journal_ != nullptr) {
            journal_->forget(*this);
        }
    }

    // The record as it stands. A reference names it until the download next changes or is saved (either may leave
    // the download holding another object): read it again then, and keep a copy or a view, not the reference.
    const RillvaneCore::DownloadRecord& record() const { return *record_; }
    // Grows whenever the manager may have changed the record: an equal revision means an equal record.
    std::uint64_t revision() const { return record_.revision(); }
    std::int64_t id() const { return record_->id; }
    // The smoothed speed in bytes per second while downloading; 0 in every other state.
    double speed() const;
    // The running transfers, the probe and those not accepted yet included.
    int connections() const { return job_.ledger().connections(); }
    // Estimated seconds to completion, set by the ticker and cleared when the download halts.
    std::optional<double> secondsLeft() const { return job_.secondsLeft(); }
    // The record's pieces with what the accepted transfers have written folded in.
    RillvaneCore::PieceList livePieces() const {
        return PieceLedger::livePieces(record_->pieces, job_.ledger().transfers());
    }
    // Its job: what the running work holds, read-only through a const download.
    const DownloadJob& job() const { return job_; }
    DownloadJob& job() { return job_; }
    // The open partial file while pieces are written; the job writes into it and every save syncs it.
    const std::shared_ptr<PieceFile>& openFile() const { return file_; }
    // Whether it may run on a limited network: it was added, resumed or prioritized while on one.
    bool allowedOnLimitedNetwork() const { return allowedOnLimitedNetwork_; }
    // The value views read, with the place in the queue the manager gives it.
    DownloadView view(std::optional<std::int64_t> place) const;
    // The log name of a download: "download 7".
    static std::string label(std::int64_t id) { return "download " + std::to_string(id); }
    std::string label() const { return label(id()); }
    // The log name of the piece that starts at `start`: "download 7, piece 3" (piece 1 when none starts there).
    std::string pieceLabel(std::int64_t start) const;

    // The record, opened for change: the only way the record is changed, so that its readers (the list saver, the
    // name index, the change notices) find the download among those that changed. The first opening since some reader
    // last read it notes it on the change journal; the list saver tells by the revision whether it changed since the
    // last save. While the last save's list holds the record, this changes a copy, which the download then holds: a
    // reference to the record taken before the call names the record as it was, so read it again after. Only a
    // holder of the download itself (the engine, or whoever made it) reaches it: everyone else holds a const
    // reference.
    RillvaneCore::DownloadRecord& edit() {
        if (journal_ != nullptr && !journal_->unreadByAll(journaled_)) {
            journal_->note(*this);
        }
        return record_.edit();
    }

private:
    friend class DownloadManager;
    friend class ListSaver;
    friend class DownloadQueue;
    friend class DownloadJob;
    friend class NameIndex;
    friend class ChangeJournal;

    // Read through `*`/`->`, changed only through `edit()`. Shared with `saved_` from a save until the next change,
    // so that a download unchanged since the last save holds its record once.
    Revised<RillvaneCore::DownloadRecord> record_;
    std::shared_ptr<PieceFile> file_; // the open partial file while pieces are written
    bool allowedOnLimitedNetwork_ = false;
    // The record as the last save handed it to the store (most often the very object `record_` holds); handed again
    // while the record stays equal to it.
    SavedRecord saved_;
    std::uint64_t savedRevision_ = 0; // the record's revision when `saved_` was last matched to it
    std::size_t place_ = 0;           // the download's position in the manager's list
    // The journal its changes are noted on, once a reader of the list took it in, and the number of its entry there
    // (0 before its first).
    ChangeJournal* journal_ = nullptr;
    std::uint64_t journaled_ = 0;
    // The queue's order keys as the queue last read them (while queued) and the 1-based place it last numbered.
    struct QueueSpot {
        bool later = true; // not prioritized
        std::int64_t key = 0;
        std::int64_t place = 0;
    };
    QueueSpot spot_;
    DownloadJob job_{*this}; // last: it refers to the download
};

} // namespace RillvaneEngine
