#pragma once

#include "RillvaneCore/Checksum.h"
#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneCore/Speed.h"
#include "RillvaneEngine/ConnectionTrials.h"
#include "RillvaneEngine/DownloadJobWait.h"
#include "RillvaneEngine/JobStep.h"
#include "RillvaneEngine/PieceLedger.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/ServerConnections.h"
#include "RillvaneEngine/Transfer.h"
#include "System/Url.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace RillvaneEngine {

class Download;
class JobContext;

// One download's job on its way from queued to finished or failed, as a machine of steps: probing the link (or
// resuming from its partial file), making the partial file, transferring, verifying, moving the file into place and
// settling, each wait a named `Step` holding its own wait (`JobWaits`: the retry timer, the partial file's two
// answers, ...), with its failures and retries and its speed and connection trials. Its `PieceLedger` keeps the
// pieces and the running transfers; the job decides what their answers and ends mean. It holds what only the running
// work needs (the failure count, the connection cap and trials, the speed meter); the record and the open file stay
// the download's, which owns its job. The queue, the saving, the slots and the ticker are the engine's, which the job
// reaches only through its `JobContext`: asking for a state change, a save or a pump, and reading the settings and
// ports. Callbacks it hands to ports hold the job weakly, so that a late one after a removal or after the engine is
// gone does nothing; one that answers a step holds that step's life instead, and does nothing once the job left it.
class DownloadJob : private PieceLedger::Ports {
public:
    // What the job waits for; `JobSteps` says how the steps connect.
    using Step = JobStep;

    static constexpr int noCap = std::numeric_limits<int>::max();

    explicit DownloadJob(Download& download);
    ~DownloadJob() override;
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    // The engine that runs the job; set when the download enters its list, before any step below.
    void attach(JobContext& context) { context_ = &context; }

    // ---- What the engine asks of it ----

    // Sets the download moving: resumes from the partial file or probes the link. `fresh` starts the failure count,
    // the connection cap and the trials over.
    void begin(bool fresh);
    // Stops every transfer (keeping their bytes), cancels a pending retry and closes the file.
    void halt();
    // Starts transfers up to what the download may run now; stops the surplus ones.
    void fill();
    void trim();
    // The connections setting changed (grew when `grew`): the target follows and the transfers with it.
    void retune(bool grew);
    // Another download was prioritized: back to the starting target, its surplus stopped.
    void yieldTo();
    // This download was prioritized while downloading.
    void lead() { trial_.lead(); }
    // The downloads running changed: the trials measure afresh, regrowing when `regrow`.
    void remeasure(bool regrow) { trial_.remeasure(regrow); }
    // One tick's measuring at `now`: the speed, the time left and the live bytes. Returns the bytes written since
    // the previous measuring (0 at the first) and the live bytes.
    struct Measured {
        std::int64_t live;
        std::int64_t grown;
    };
    Measured measure(double now);
    // The speed meter starts over (the download stopped downloading).
    void resetSpeed() { meter_.reset(); }
    // One step of the connection trials with the tick's sample; true when the download takes the measuring turn.
    bool adapt(std::int64_t live, double at, std::int64_t received, bool otherPrioritized, bool otherMeasuring);
    // The file a download saved as verifying or finishing was moved to when the run ended before saving that: its
    // partial file is gone, and the first taken name of the numbered sequence for its name that no other download
    // holds is its file. `held` tells whether another download holds a file.
    std::optional<System::Url> movedFile(const std::function<bool(const System::Url&)>& held) const;
    // Takes up a download whose `file` was set from `movedFile`, as the move's callback would have.
    void adoptMoved();
    // Judges a whole file by the checksum just set, as its end would have: a finished file, or one that failed its
    // checksum (`failedItsCheck`, told before the checksum was set), is checked now, a mismatch fails it and a match
    // finishes it; with the checksum taken away a file that failed its check is finished. Whether a check began.
    bool checkFinished(bool failedItsCheck);

    // ---- What it reads out ----

    Step step() const { return JobWaits::stepOf(wait_); }
    // The step the job was in before its current one: its last move went from there.
    Step previousStep() const { return previousStep_; }
    // The pieces and the running transfers.
    const PieceLedger& ledger() const { return ledger_; }
    // A retry timer, or the free-space answer a full disk waits for, is pending: either keeps `fill` from starting
    // transfers.
    bool retryPending() const { return retryTimer() != nullptr || step() == Step::askingSpace; }
    // The whole seconds (rounded up, at least 1) until a pending retry timer fires; absent without one.
    std::optional<std::int64_t> retryingIn() const;
    // A pending retry timer fires now: the user asked, or a connection to the server just succeeded. Nothing
    // without one.
    void retryNow();
    // Whether its pending retry waits out a back-off that a connection working at its server since (at a later
    // `stamp`) cuts short: one the server did not ask for itself (no Retry-After, no busy status).
    bool backOffEndsOnSuccess(std::uint64_t stamp) const;
    // Failed attempts since the last progress.
    int failures() const { return failures_; }
    // From the site rules, lowered when the server pushes back.
    int connectionCap() const { return connectionCap_; }
    const ConnectionTrial& trial() const { return trial_; }
    // Live done bytes at the previous tick.
    std::optional<std::int64_t> lastLive() const { return lastLive_; }
    // The smoothed speed in bytes per second, as last measured.
    double bytesPerSecond() const { return meter_.bytesPerSecond(); }
    std::optional<double> secondsLeft() const { return secondsLeft_; }
    // The server whose per-server limit holds the download back: it is starting with its probe not sent, or
    // downloading with no transfer, and would start one but for the connections the downloads hold there. Absent
    // otherwise.
    std::optional<std::string> heldBackBy() const;
    // Whether it holds a transfer, a pending retry or an open file: what halting stops.
    bool holdsAnything() const;
    // Whether it is downloading, may still try more connections and is not waiting for a retry: whether its
    // measuring turn is still of use.
    bool mayStillGrow() const;
    // Its probe passed the free-space check and waits for its partial file: what it still has to write counts
    // against the space others are checked against (once downloading, it counts in any case).
    bool admitted() const;

    // Whether the record's partial file is one this program names (`RecordCheck::ownsPartial`): only such a file is
    // resumed into or removed.
    static bool ownsPartial(const RillvaneCore::DownloadRecord& record);

private:
    // The partial file for a name in a folder.
    static System::Url partialFile(const System::Url& folder, const std::string& name);
    // What callbacks handed to ports hold, weakly: it dies with the job.
    using Weak = std::weak_ptr<DownloadJob*>;
    Weak weak() const { return self_; }
    // What a callback that answers the current step holds: it finds the job only until the job enters another step
    // (the same one again included).
    Weak thisStep() const { return stepLife_; }
    // The current step's wait, when the job waits in step `W`.
    template <class W> W* waiting() { return std::get_if<W>(&wait_); }
    template <class W> const W* waiting() const { return std::get_if<W>(&wait_); }
    JobContext& context() const { return *context_; }
    const RillvaneCore::DownloadRecord& record() const;
    std::string label() const;

    // What the ledger needs to make and track transfers, from the engine.
    HTTPTransport& transport() override;
    std::int64_t nextToken() override;
    ServerConnections& servers() override;
    void connectionFreed(const ServerConnections::Server& server) override;

    // ---- Starting and probing (DownloadJob.cpp) ----

    // The job's counts and measures set back for a new start; a `fresh` one (not a retry) also its failures, cap and
    // connection trial.
    void resetForStart(const RillvaneCore::DownloadRecord& record, bool fresh);
    // Picks up from the partial file the saved pieces describe. False when the download must start over from byte 0
    // instead (no such file, another file in its place, or one whose length can't be fitted); true when it resumed,
    // or failed on a file that is there but can't be opened.
    bool resumeFromPartial(const RillvaneCore::DownloadRecord& record);
    // Another file is where the partial file was (the store says `replaced`): its bytes went with the file it was,
    // so the record lets go of the name and the pieces, and the file there now, someone else's, is left alone.
    void leaveReplacedPartial();
    // Starts over: the partial file and pieces go, and the link is asked for from byte 0 once the per-server limit
    // has room for the probe.
    void probe();
    // Sends the probe, in step `probing`.
    void startProbe();
    // Whether the per-server limit has room for one more transfer to the download's server.
    bool serverHasRoom() const;
    void probeAnswered(PieceLedger::RunningTransfer& running, TransferResponse response);
    // The size and resumability the probe's answer gives; false for a part that starts past byte 0.
    static bool learnSize(RillvaneCore::DownloadRecord& work, const TransferResponse& response);
    // The folder of the first rule for the file `suggested` from the host that `answered`; false when the rule's
    // folder is no full path, which fails the download.
    bool pickRuleFolder(RillvaneCore::DownloadRecord& work, const std::string& suggested, const System::Url& answered);
    // The name the download's file takes: its kept name unless another holds that partial file, else a free one.
    std::string partialName(const RillvaneCore::DownloadRecord& work, const std::string& suggested) const;
    // Writes the answer's record (`work`), naming its partial file, and waits in `makingPartial` for the list to be
    // saved and the space checked (asking makes nothing), then makes the file and lets the body of the probe with
    // `token` (answered with `status`) flow into it. Too little space or a file that cannot be made fails the
    // download with what the record held before the answer.
    void namePartial(RillvaneCore::DownloadRecord work, std::int64_t token, int status);
    // The wait of `makingPartial` while its probe still waits for the file; null otherwise.
    JobWaits::MakingPartial* partialWait();
    void checkSpace();
    void spaceAnswered(std::optional<std::int64_t> space);
    void partialSaved();
    // Makes the file once the list is written and the space found sufficient.
    void partialReady();
    // Makes the record's partial file afresh (of `size` bytes when given) and hands the result to `made` while the
    // job is still in the step that asked for it; a file made for a step it left is closed at once.
    using FileMade = void (DownloadJob::*)(Result<std::shared_ptr<PieceFile>>);
    void createPartialFile(std::optional<std::int64_t> size, FileMade made);
    void partialCreated(Result<std::shared_ptr<PieceFile>> result);
    void partialMade(const std::shared_ptr<PieceFile>& file);
    // Puts back what the probe's answer taught and fails the download.
    void abandonPartial(const std::string& message);
    // The first free name for a file in the folder, by the configured style.
    std::string uniqueName(const std::string& name, const System::Url& folder) const;
    // Holds the saved pieces to the reopened file: a file longer than the download is cut back to its size, and the
    // bytes counted past the end of a shorter one are fetched again (logged with how many). False when the file's
    // length can't be told or set, so that nothing of it can be trusted.
    bool fitToFile(PieceFile& file);
    // What the other downloads running into the download's volume (or, where volumes can't be told, its folder)
    // have still to write.
    std::int64_t claimedSpace() const;

    // ---- Piece transfers (DownloadJobPieces.cpp) ----

    // The most transfers the download may run now: connections, cap and target.
    int allowance() const;
    void startPiece(std::int64_t start);
    void startTransfer(std::int64_t key, bool isProbe, const TransferRequest& request);
    // The one entry for transport events; `filed` is the piece start the transfer was filed under when it started.
    void handle(const TransferEvent& event, std::int64_t token, std::int64_t filed);
    void pieceAnswered(std::int64_t start, PieceLedger::RunningTransfer& running, const TransferResponse& response);
    // The only running transfer, asked for the piece at `start`, got the whole file (of `length` bytes, when the
    // answer says) from a server that ignores ranges: the download stops resuming and goes on with that answer as
    // its one piece from byte 0, once the list says so.
    void takeWholeFile(std::int64_t start, std::optional<std::int64_t> length);
    // Once the list no longer says the download resumes: empties its partial file and lets the whole answer flow
    // into it, unless that transfer is no longer the download's.
    void wholeFileSaved();
    void wholeFileMade(Result<std::shared_ptr<PieceFile>> result);
    // Whether the transfer the whole answer came with still waits to be let into the file.
    bool wholeAnswerWaits() const;
    void ended(std::int64_t start);
    // A transfer's piece grew: a fresh set of retries, for a download that starts over from byte 0 only when it got
    // further than any try before.
    void progressed();
    // How far the live bytes of a download that starts over from byte 0 got, for what it says when its tries run
    // out: every byte written counts, those of a faulty answer too.
    void noteReached();
    // A transfer's first bytes came: its server is told to have answered.
    void delivered(PieceLedger::RunningTransfer& running);

    // ---- Failures, refusals and retries (DownloadJobFailures.cpp) ----

    // A transient failure: counted, retried after a delay, final past the tunable `maxAttempts`; a lasting one is
    // final at once. `busy`: the server said so, and its delay is not cut short when another connection succeeds.
    void failed(const TransferError& error, std::optional<double> retryAfter, bool busy = false);
    // The pending retry timer, beside the transfers still running or with every one failed; null without one.
    const JobWaits::RetryTimer* retryTimer() const;
    // A retry timer after the delay the server asked for, or else the back-off's for the failures so far.
    JobWaits::RetryTimer armRetry(std::optional<double> retryAfter, bool busy);
    // Waits in `retrying`, with the timer that waited beside the transfers or a new one.
    void waitToRetry(std::optional<double> retryAfter, bool busy);
    // The retry timer fired, or is cut short: its step goes on.
    void retried();
    // Judges a status other than 200 and 206: absent for those two, else the status, which it handled.
    std::optional<int> refusal(PieceLedger::RunningTransfer& running, int status, const TransferResponse& response,
                               bool probing);
    // What a download says when its tries ran out on `error`: for one that can't resume and got somewhere, where
    // the server keeps breaking off.
    std::string lastWord(const TransferError& error) const;
    // A final failure: halt, optionally discard the partial file, log, failed state, notify, pump.
    void fail(const std::string& message, bool discard);
    // A write found the disk full: the transfers stop at once with only their written bytes counted, the file is
    // closed, and the download fails with the free space left once the store tells it.
    void outOfSpace();
    // What a download the full disk stopped says: what it still needs and the free space in its folder.
    static std::string noSpaceMessage(const RillvaneCore::DownloadRecord& record, std::optional<std::int64_t> space);
    // The file on the server is no longer the one being assembled.
    void changed();
    // The server refused the link in the middle of a download.
    void linkExpired();

    // Waits in the step of `wait`, with the download moved to `state` when one is given (the step is the job's own,
    // the state change the engine's). The one place the step changes: the old step's wait goes (cancelling its timer,
    // ending the life its callbacks hold) and `wait` is the new one's. Debug builds end the process on a move or a
    // state the step table does not allow.
    void enter(JobWaits::Wait wait, std::optional<RillvaneCore::DownloadState> state = std::nullopt);
    // Downloading from the pieces in place: fetches what is left, or finishes when nothing is (a last transfer can
    // fail after its final byte, and filling would then find no work and leave the download downloading for ever).
    void transferOrFinish();

    // ---- Verification and finishing (DownloadJobFinishing.cpp) ----

    void finish();
    void moveIntoPlace();
    // The move itself, once the list saying finishing is written.
    void startMove();
    void moved(Result<System::Url> result);
    // Where a checksum is checked: the partial file before the move, the file in its final place after it (a
    // checksum that came during the move, or a download moved before the last run ended), or a finished file.
    enum class Check { partial, inPlace, finished };
    // Reads the digest of the file `check` names, then judges it.
    void verify(Check check);
    // An answer for `check`, which still concerns the download as it stands: the step that asked for it (a finished
    // file's check belongs to none, and its answer counts while the file is whole in place).
    void verified(Check check, const RillvaneCore::Checksum& expected, Result<std::string> result);
    // A digest that differs after a resume that trusted saved bytes: those bytes may not be the server's, so the
    // whole file is fetched once more before a difference is final.
    void refetch();
    // The partial file was replaced before it was checked or moved: the download starts over under a name of its own.
    void startOverElsewhere();
    // The end of the road once the file is in place: failed when its digest differs, else finished.
    void settle();
    // The list saying finished is written; `settling` when the job is still in the step that waited for it.
    void notifyFinished(bool settling);

    Download& download_;
    JobContext* context_ = nullptr;
    PieceLedger ledger_{download_, *this};
    JobWaits::Wait wait_;                    // the current step's wait, which says the step
    std::shared_ptr<DownloadJob*> stepLife_; // what its callbacks hold weakly, made anew at each step
    Step previousStep_ = Step::idle;
    RillvaneCore::SpeedMeter meter_;
    std::optional<double> secondsLeft_;    // estimated by the ticker, cleared when the download halts
    int failures_ = 0;                     // failed attempts since the last progress
    std::int64_t furthest_ = 0;            // the furthest a try of a download that starts over from byte 0 got
    std::int64_t reached_ = 0;             // the same counting the bytes that earned no fresh retries too
    int connectionCap_ = noCap;            // from the site rules, lowered when the server pushes back
    ConnectionTrial trial_;                // the connection target and its trials
    std::optional<std::int64_t> lastLive_; // live done bytes at the previous tick
    // Facts of the run rather than waits, read steps after the one that learned them. It resumed from bytes the list
    // counted as saved, which a digest that differs then puts in doubt (until the next start):
    bool trustedSaved_ = false;
    // It was fetched afresh once after a digest that differed, and a second difference is final (until a fresh
    // start):
    bool refetched_ = false;
    std::shared_ptr<DownloadJob*> self_;
};

} // namespace RillvaneEngine
