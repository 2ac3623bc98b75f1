#pragma once

#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/ServerConnections.h"
#include "RillvaneEngine/Transfer.h"
#include "System/Url.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace RillvaneEngine {

class DownloadManager;

// One download's job on its way from queued to finished or failed: starting it (resuming from its partial file or
// probing the link, and naming and making the file), its piece transfers, its failures with their retries, and its
// verification and the move into place. It keeps no state of its own: what one download's job holds lives in the
// download's live fields; the queue, the saving, the slots and the ticker are the manager's, which the job asks for
// a state change, a save or a pump. Callbacks it hands to ports hold the manager weakly and name the download by id.
class DownloadJob {
public:
    explicit DownloadJob(DownloadManager& manager) : manager_(manager) {}
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    // The server a download's transfers count against: the host of its link; links without a host share one.
    static ServerConnections::Server serverOf(const Download& download);

private:
    friend class DownloadManager;

    using Transfers = Download::Transfers;

    // Transfers are added and removed only through these, which keep the per-server counts.
    Download::Active& addTransfer(Download& download, std::int64_t key, Download::Active active);
    // Cancels the transfer and forgets it; returns the next entry.
    Transfers::iterator dropTransfer(Download& download, Transfers::iterator entry);
    // Cancels and forgets the transfer under `key`, when there is one.
    void dropTransfer(Download& download, std::int64_t key);
    // Forgets a transfer that has ended on its own (no cancel needed).
    void forgetTransfer(Download& download, std::int64_t key);

    // ---- Starting and probing (DownloadJob.cpp) ----

    // Resumes from the partial file or probes the link.
    void begin(Download& download, bool fresh);
    void probeAnswered(Download& download, Download::Active& active, TransferResponse response);
    // Checks the free space while the list naming the partial file is written (asking makes nothing), then, once
    // both are done, makes the file and lets the probe's body (answered with `status`) flow into it, each step only
    // while the probe with `token` is still the download's and still waits for its file. Too little space or a file
    // that cannot be made fails the download with what the record held `before` the answer.
    struct PartialStep {
        std::int64_t token;
        int status;
        RillvaneCore::DownloadRecord before;
    };
    // The two things a probe's partial file waits for, each set on the engine's thread as it comes.
    struct PartialWait {
        PartialStep step;
        bool saved = false;
        bool spaceChecked = false;
    };
    // The download whose probe is still waiting for its file, or null.
    Download* awaitingPartial(std::int64_t id, std::int64_t token);
    void checkSpace(Download& download, const std::shared_ptr<PartialWait>& wait);
    // Makes the file once the list is written and the space found sufficient.
    void partialReady(std::int64_t id, const std::shared_ptr<PartialWait>& wait);
    void createPartial(Download& download, PartialStep step);
    void partialMade(Download& download, const PartialStep& step, const std::shared_ptr<PieceFile>& file);
    // Puts back what the probe's answer taught and fails the download.
    void abandonPartial(Download& download, const PartialStep& step, const std::string& message);
    // The first free name for a file in the folder, by the configured style.
    std::string uniqueName(const std::string& name, const System::Url& folder, const Download& download);
    // The partial file for a name in a folder.
    static System::Url partialFile(const System::Url& folder, const std::string& name);
    // Whether the record's partial file is one this program names: its name (when it has one), or the numbered copy
    // the store takes when that is taken, with the partial extension, directly in its folder. Only such a file is
    // resumed into or removed.
    static bool ownsPartial(const RillvaneCore::DownloadRecord& record);
    // Holds the saved pieces to the reopened file: a file longer than the download is cut back to its size, and the
    // bytes counted past the end of a shorter one are fetched again (logged with how many). False when the file's
    // length can't be told or set, so that nothing of it can be trusted.
    static bool fitToFile(Download& download, PieceFile& file);
    // What the other downloads running into the download's volume (or, where volumes can't be told, its folder)
    // have still to write.
    std::int64_t claimedSpace(const Download& download);

    // ---- Piece transfers (DownloadJobPieces.cpp) ----

    // The most transfers the download may run now: connections, cap and target.
    int allowance(const Download& download) const;
    void fill(Download& download);
    void startPiece(Download& download, std::int64_t start);
    void startTransfer(Download& download, std::int64_t key, bool isProbe, const TransferRequest& request);
    // The one entry for transport events; `filed` is the piece start the transfer was filed under when it started.
    void handle(const TransferEvent& event, std::int64_t id, std::int64_t token, std::int64_t filed);
    void pieceAnswered(Download& download, std::int64_t start, Download::Active& active,
                       const TransferResponse& response);
    // The only running transfer, asked for the piece at `start`, got the whole file (of `length` bytes, when the
    // answer says) from a server that ignores ranges: the download stops resuming and goes on with that answer as
    // its one piece from byte 0, once the list says so.
    void takeWholeFile(Download& download, std::int64_t start, std::optional<std::int64_t> length);
    // Once the list no longer says the download resumes: empties its partial file and lets the whole answer (the
    // transfer with `token`) flow into it, unless that transfer is no longer the download's.
    void wholeFileSaved(Download& download, std::int64_t token);
    // Whether the download still waits to take the whole answer of transfer `token` as its file.
    bool takingWholeFile(const Download& download, std::int64_t token) const;
    void ended(Download& download, std::int64_t start);
    void trim(Download& download);
    void halt(Download& download);
    // Folds a transfer's position into its piece (when halting or trimming).
    static void saveProgress(Download& download, std::int64_t key, const Download::Active& active);
    // Cancels the transfer, then saves its progress.
    static void stopAndSaveProgress(Download& download, std::int64_t key, const Download::Active& active);
    // Sets the piece's done from an event's running count; true when it grew.
    static bool recordProgress(Download& download, std::int64_t key, const Download::Active& active,
                               std::int64_t bytes);
    // The position of the piece that starts at `start` (binary search over the ordered pieces).
    static std::optional<std::size_t> pieceAt(const RillvaneCore::PieceList& pieces, std::int64_t start);

    // ---- Failures, refusals and retries (DownloadJobFailures.cpp) ----

    // A transient failure: counted, retried after a delay, final past the tunable `maxAttempts`; a lasting one is
    // final at once.
    void failed(Download& download, const TransferError& error, std::optional<double> retryAfter);
    // The retry timer fired.
    void retried(Download& download);
    // Judges a status other than 200 and 206: absent for those two, else the status, which it handled.
    std::optional<int> refusal(Download& download, Download::Active& active, int status,
                               const TransferResponse& response, bool probing);
    // A final failure: halt, optionally discard the partial file, log, failed state, notify, pump.
    void fail(Download& download, const std::string& message, bool discard);
    // A write found the disk full: the transfers stop at once with only their written bytes counted, the file is
    // closed, and the download fails with the free space left once the store tells it.
    void outOfSpace(Download& download);
    // What a download the full disk stopped says: what it still needs and the free space in its folder.
    static std::string noSpaceMessage(const RillvaneCore::DownloadRecord& record, std::optional<std::int64_t> space);
    // The file on the server is no longer the one being assembled.
    void changed(Download& download);
    // The server refused the link in the middle of a download.
    void linkExpired(Download& download);

    // ---- Verification and finishing (DownloadJobFinishing.cpp) ----

    void finish(Download& download);
    void moveIntoPlace(Download& download);
    // The move itself, once the list saying finishing is written.
    void startMove(std::int64_t id);
    void verified(std::int64_t id, const RillvaneCore::Checksum& expected, Result<std::string> result);
    // A digest that differs after a resume that trusted saved bytes: those bytes may not be the server's, so the
    // whole file is fetched once more before a difference is final.
    void refetch(Download& download);
    void moved(std::int64_t id, Result<System::Url> result);
    // A checksum that came while the file was being moved is checked on the file in its final place.
    void verifyInPlace(Download& download);
    void verifiedInPlace(std::int64_t id, const RillvaneCore::Checksum& expected, Result<std::string> result);
    // The end of the road once the file is in place: failed when its digest differs, else finished.
    void settle(Download& download);
    // The file a download saved as verifying or finishing was moved to when the run ended before saving that: its
    // partial file is gone, and the first taken name of the numbered sequence for its name that no other download holds
    // is its file.
    std::optional<System::Url> movedFile(const Download& download) const;
    // Takes up a download whose `file` was set from `movedFile`, as the move's callback would have.
    void adoptMoved(Download& download);
    void checked(std::int64_t id, const RillvaneCore::Checksum& expected, Result<std::string> result);

    DownloadManager& manager_;
};

} // namespace RillvaneEngine
