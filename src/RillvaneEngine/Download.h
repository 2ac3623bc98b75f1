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
#include <utility>
#include <vector>

namespace RillvaneEngine {

// The engine's live object for one download: its record together with what exists only while the program runs, its
// job among it. The download manager owns it, and only the engine's parts reach it (views, menus and commands read
// `DownloadView`s). A const download offers the record, id, speed, connections, time left, live pieces, piece labels
// and its job's read-only state. The record changes only through `edit()` and `replace()`; what the list saver, the
// queue and the change journal keep on the download is each one's own entry, reached through the handle named for
// it, which no other part writes.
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
        if (journalMark_.journal != nullptr) {
            journalMark_.journal->forget(*this);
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
    const std::shared_ptr<PieceFile>& openFile() const { return listEntry_.file; }
    // Whether it may run on a limited network: it was added, resumed or prioritized while on one.
    bool allowedOnLimitedNetwork() const { return allowedOnLimitedNetwork_; }
    void setAllowedOnLimitedNetwork(bool allowed) { allowedOnLimitedNetwork_ = allowed; }
    // The value views read, with the place in the queue the manager gives it; whether a check is still to come is
    // the manager's to say (`DownloadManager::view`).
    DownloadView view(std::optional<std::int64_t> place) const;
    // What tells a reader whether its view may be out of date.
    DownloadStamp stamp() const {
        return DownloadStamp{
            .id = id(), .revision = revision(), .running = connections() > 0 || record_->state.isRunning()};
    }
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
        if (journalMark_.journal != nullptr && !journalMark_.journal->unreadByAll(journalMark_.entry)) {
            journalMark_.journal->note(*this);
        }
        return record_.edit();
    }
    // Puts a whole new record in place of the one it has, as a change made through `edit()`; gives back the one it
    // replaced.
    RillvaneCore::DownloadRecord replace(RillvaneCore::DownloadRecord record) {
        return std::exchange(edit(), std::move(record));
    }
    // The record as it stands, to be held read-only (by the saved list); the next change leaves what was handed
    // out as it is.
    SavedRecord sharedRecord() const { return record_.shared(); }
    // Takes `equal`, a record held read-only that equals its own, in place of its own, so that one object serves
    // both; the revision stays, since nothing a reader sees changes.
    void adopt(SavedRecord equal) { record_.adopt(std::move(equal)); }

    // What the list saver keeps on the download, written by the saver alone (and by the manager's load, which
    // hands it the record on disk).
    struct ListEntry {
        std::size_t place = 0; // the download's position in the manager's list
        // The record as the last save handed it to the store (most often the very object the download holds);
        // handed again while the record stays equal to it.
        SavedRecord saved;
        std::uint64_t savedRevision = 0; // the record's revision when `saved` was last matched to it
        std::shared_ptr<PieceFile> file; // the open partial file while pieces are written, which every save syncs
    };
    ListEntry& listEntry() { return listEntry_; }
    const ListEntry& listEntry() const { return listEntry_; }

    // What the queue keeps on the download, written by the queue alone: its order keys as the queue last read them
    // (while queued) and the 1-based place it last numbered.
    struct QueueSpot {
        bool later = true; // not prioritized
        std::int64_t key = 0;
        std::int64_t place = 0;
    };
    QueueSpot& queueSpot() { return queueSpot_; }
    const QueueSpot& queueSpot() const { return queueSpot_; }

    // Its entry on the change journal, written by the journal alone.
    ChangeJournal::Mark& journalMark() { return journalMark_; }
    const ChangeJournal::Mark& journalMark() const { return journalMark_; }

private:
    // Read through `*`/`->`, changed only through `edit()`. Shared with the list entry's saved record from a save
    // until the next change, so that a download unchanged since the last save holds its record once.
    Revised<RillvaneCore::DownloadRecord> record_;
    bool allowedOnLimitedNetwork_ = false;
    ListEntry listEntry_;
    QueueSpot queueSpot_;
    ChangeJournal::Mark journalMark_;
    DownloadJob job_{*this}; // last: it refers to the download
};

} // namespace RillvaneEngine
