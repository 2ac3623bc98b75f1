#pragma once

#include "RillvaneCore/DownloadRecord.h"
#include "RillvaneCore/Piece.h"
#include "RillvaneCore/Planner.h"
#include "RillvaneEngine/Ports.h"
#include "RillvaneEngine/ServerConnections.h"
#include "RillvaneEngine/Transfer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace RillvaneEngine {

class Download;

// One download's pieces and the transfers that fill them: the piece plan in the record, the running transfers keyed
// by the piece each serves, what accepted transfers have written (folded into the pieces live, and saved into them
// when they stop), and the planner's answer to what a free connection fetches next. It keeps the per-server counts
// of its transfers. It knows nothing of states, retries or files being made: the job that owns it decides when to
// start, accept or stop a transfer, and what an answer or an end means.
class PieceLedger {
public:
    // One running transfer of the download.
    class RunningTransfer {
    public:
        RunningTransfer(std::unique_ptr<Transfer> transfer, std::int64_t token, bool isProbe)
            : transfer(std::move(transfer)), token(token), isProbe(isProbe) {}

        // The first three are fixed at creation.
        std::unique_ptr<Transfer> transfer;
        std::int64_t token;                 // its events carry it, so those of a replaced transfer are recognised
        bool isProbe;                       // the probe's answer decides the file
        std::optional<std::int64_t> offset; // the file offset it was accepted at; absent until then
        bool delivered = false;             // its first bytes came: its connection to the server works
    };

    // Keyed by the start of the piece each serves; the probe under 0.
    using Transfers = std::map<std::int64_t, RunningTransfer>;

    // What making and tracking transfers needs of the engine: the transport, a token no transfer has carried, and
    // the per-server counts its transfers take part in, told when one of them frees a connection.
    class Ports {
    public:
        virtual ~Ports() = default;
        virtual HTTPTransport& transport() = 0;
        virtual std::int64_t nextToken() = 0;
        virtual ServerConnections& servers() = 0;
        virtual void connectionFreed(const ServerConnections::Server& server) = 0;

    protected:
        Ports() = default;
        Ports(const Ports&) = default;
        Ports& operator=(const Ports&) = default;
    };

    // Where a transfer's events go, with its token and the piece start it was filed under when it started.
    using Events = std::function<void(const TransferEvent& event, std::int64_t token, std::int64_t filed)>;

    // How a transfer's piece stands once the transfer ended.
    enum class Closed {
        unknown,  // no piece starts there (any more)
        early,    // the piece is short of its end
        complete, // every piece is done
        more,     // this piece is done (or learned its size), others are not
    };

    PieceLedger(Download& download, Ports& ports) : download_(download), ports_(ports) {}
    PieceLedger(const PieceLedger&) = delete;
    PieceLedger& operator=(const PieceLedger&) = delete;

    // ---- Reading ----

    const Transfers& transfers() const { return transfers_; }
    // The running transfers, the probe and those not accepted yet included.
    int connections() const { return static_cast<int>(transfers_.size()); }
    // Those accepted into the file.
    int accepted() const;
    // Whether the transfer under `key` carries `token` and waits to be accepted.
    bool awaits(std::int64_t key, std::int64_t token) const;
    // The key of the transfer with `token`, looked for under `filed` first; absent for a transfer that was
    // cancelled, trimmed, halted or replaced.
    std::optional<std::int64_t> keyOf(std::int64_t token, std::int64_t filed) const;
    RunningTransfer& at(std::int64_t key) { return transfers_.at(key); }
    // Done bytes with what accepted transfers have written folded in.
    std::int64_t liveBytes() const;
    // The record's pieces with what the accepted transfers have written folded in.
    static RillvaneCore::PieceList livePieces(const RillvaneCore::PieceList& pieces, const Transfers& transfers);
    // One piece's done bytes with what its accepted transfer has written folded in.
    static std::int64_t liveDone(const RillvaneCore::Piece& piece, const Transfers& transfers);
    // The position of the piece that starts at `start` (binary search over the ordered pieces).
    static std::optional<std::size_t> pieceAt(const RillvaneCore::PieceList& pieces, std::int64_t start);
    // The server a download's transfers count against: the host of its link; links without a host share one.
    static ServerConnections::Server serverOf(const RillvaneCore::DownloadRecord& record);

    // ---- The plan ----

    // The first plan of the record's file: cut for `connections` when its size is known and it resumes, else one
    // piece from byte 0.
    void plan(int connections, std::int64_t minimumPiece);
    // What the planner gives a free connection, the running transfers counted busy up to where they have reached.
    std::optional<RillvaneCore::Planner::Work> nextWork(std::int64_t minimumPiece) const;
    // Cuts the running piece the split names at its point: its transfer stops there, and a new idle piece runs to
    // the old end. False when no piece of known end starts there.
    bool split(const RillvaneCore::Planner::Work& work);
    // The request for the rest of the piece at `start`; absent when no piece starts there.
    std::optional<TransferRequest> pieceRequest(std::int64_t start) const;
    // One piece from byte 0 to the record's size, served by the transfer filed under `start`, now filed under 0.
    // Returns its token.
    std::int64_t wholeFrom(std::int64_t start);

    // ---- Transfers ----

    // Starts a transfer filed under `key` (replacing one there) whose events go to `events`.
    void start(std::int64_t key, bool isProbe, const TransferRequest& request, Events events);
    // Lets the transfer under `key` write into `file` from `offset` to `end`.
    void accept(std::int64_t key, std::shared_ptr<PieceFile> file, std::int64_t offset,
                std::optional<std::int64_t> end);
    // Sets the piece's done from an event's running count for the transfer under `key`; true when it grew.
    bool recordProgress(std::int64_t key, std::int64_t bytes);
    // Closes the piece at `start` whose transfer ended; a piece of open size learns its size (and the file's).
    Closed close(std::int64_t start);
    // Cancels and forgets the transfer under `key`, when there is one.
    void drop(std::int64_t key);
    // Cancels and forgets this transfer.
    void drop(const RunningTransfer& running);
    // Forgets a transfer that has ended on its own (no cancel needed).
    void forget(std::int64_t key);
    // Stops every transfer, their written bytes saved into their pieces.
    void stopAll();
    // Drops every transfer with only what it had written counted, not what it hands the file as it stops.
    void dropKeepingWritten();
    // Stops the youngest transfers past `allowed`, their bytes saved.
    void trimTo(int allowed);

private:
    const RillvaneCore::DownloadRecord& record() const;
    // Cancels the transfer and forgets it; returns the next entry.
    Transfers::iterator drop(Transfers::iterator entry);
    // Folds a transfer's position into its piece.
    void saveProgress(std::int64_t key, const RunningTransfer& running);
    // Cancels the transfer, then saves its progress.
    void stopAndSaveProgress(std::int64_t key, const RunningTransfer& running);

    Download& download_;
    Ports& ports_;
    Transfers transfers_;
};

} // namespace RillvaneEngine
