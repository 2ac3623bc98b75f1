#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/JobContext.h"
#include "RillvaneEngine/Log.h"

#include <algorithm>

// The transferring step: opening connections for the work the ledger plans, the one entry for transport events,
// checking piece answers (and taking a whole answer as the file when the server ignores ranges), closing pieces,
// trimming surplus connections and halting a download.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::Piece;
using Case = RillvaneCore::DownloadState::Case;

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Whether a whole answer to a piece request is the version the record was made from. No validator may differ, and
// when the request carried If-Range the answer must name that validator again: a server that weighed If-Range and
// found another version would say which, so an answer that names none is taken for a new one.
bool sameVersion(const RillvaneCore::Validators& record, const RillvaneCore::Validators& answer) {
    if (record.differ(answer)) {
        return false;
    }
    const auto sent = record.ifRange();
    return !sent || answer.etag == sent || answer.lastModified == sent;
}

} // namespace

int DownloadJob::allowance() const {
    return std::min({context().config().connections, connectionCap_, trial_.target});
}

bool DownloadJob::serverHasRoom() const {
    return context().servers().count(PieceLedger::serverOf(download_.record())) <
           context().config().connectionsPerServer;
}

void DownloadJob::fill() {
    if (step() == Step::awaitingServer) {
        if (serverHasRoom() && context().online()) {
            enter(JobWaits::Probing{});
            startProbe();
        }
        return;
    }
    if (const DownloadRecord& record = download_.record(); record.state.which() != Case::downloading ||
                                                           !record.resumable || retryPending() || !context().online() ||
                                                           !download_.openFile()) {
        return;
    }
    while (ledger_.connections() < allowance()) {
        if (!serverHasRoom()) {
            return;
        }
        auto work = ledger_.nextWork(context().tunables().minimumPiece);
        if (!work) {
            return;
        }
        const int before = ledger_.connections();
        if (work->kind == RillvaneCore::Planner::Work::Kind::piece) {
            startPiece(work->start);
        } else {
            if (!ledger_.split(*work)) {
                return;
            }
            startPiece(work->at);
        }
        if (ledger_.connections() <= before) {
            return; // no transfer could be started for that work; asking again would give the same answer
        }
    }
}

void DownloadJob::startPiece(std::int64_t start) {
    if (auto request = ledger_.pieceRequest(start)) {
        startTransfer(start, false, *request);
    }
}

void DownloadJob::startTransfer(std::int64_t key, bool isProbe, const TransferRequest& request) {
    ledger_.start(key, isProbe, request,
                  [life = weak()](const TransferEvent& event, std::int64_t token, std::int64_t filed) {
                      if (auto job = life.lock()) {
                          (*job)->handle(event, token, filed);
                      }
                  });
}

void DownloadJob::handle(const TransferEvent& event, std::int64_t token, std::int64_t filed) {
    const std::optional<std::int64_t> found = ledger_.keyOf(token, filed);
    if (!found) {
        return; // a late report of a transfer that was cancelled, trimmed, halted or replaced
    }
    const std::int64_t key = *found;
    PieceLedger::RunningTransfer& running = ledger_.at(key);
    std::visit(Overloaded{
                   [&](const TransferEvents::Response& answer) {
                       if (running.isProbe) {
                           probeAnswered(running, answer.response);
                       } else {
                           pieceAnswered(key, running, answer.response);
                       }
                   },
                   [&](const TransferEvents::Progress& progress) {
                       if (ledger_.recordProgress(key, progress.bytes)) {
                           progressed();
                           delivered(running);
                       }
                   },
                   [&](const TransferEvents::Finished& finished) {
                       if (ledger_.recordProgress(key, finished.bytes)) {
                           progressed();
                       }
                       ledger_.forget(key);
                       ended(key);
                   },
                   [&](const TransferEvents::Failed& failure) {
                       // The bytes of an answer that proved faulty are kept, but earn no fresh retries: a server
                       // that always answers so ends the download instead of dribbling it in for ever.
                       if (ledger_.recordProgress(key, failure.written)) {
                           noteReached();
                           if (failure.error.kind != TransferError::Kind::server) {
                               progressed();
                           }
                       }
                       ledger_.forget(key);
                       Log::transfers()([&] {
                           return download_.pieceLabel(key) + " failed: " + failure.error.message + " (" +
                                  std::string(TransferError::name(failure.error.kind)) + ")";
                       });
                       failed(failure.error, std::nullopt);
                   },
               },
               event);
}

void DownloadJob::progressed() {
    const DownloadRecord& record = download_.record();
    if (record.resumable) {
        failures_ = 0;
        return;
    }
    // A download that can't resume starts every try from byte 0: bytes fetched again are no progress, or a server
    // that always breaks off at the same point would be retried for ever.
    noteReached();
    if (const std::int64_t reached = record.doneBytes(); reached > furthest_) {
        furthest_ = reached;
        failures_ = 0;
    }
}

void DownloadJob::noteReached() {
    if (!download_.record().resumable) {
        reached_ = std::max(reached_, ledger_.liveBytes());
    }
}

void DownloadJob::delivered(PieceLedger::RunningTransfer& running) {
    // Its first bytes: a connection to the server works, so pieces waiting out a back-off there need not.
    if (!running.delivered) {
        running.delivered = true;
        context().connectionSucceeded(PieceLedger::serverOf(download_.record()));
    }
}

void DownloadJob::pieceAnswered(std::int64_t start, PieceLedger::RunningTransfer& running,
                                const TransferResponse& response) {
    DownloadRecord& record = download_.edit();
    auto index = PieceLedger::pieceAt(record.pieces, start);
    if (!index) {
        ledger_.drop(start);
        return;
    }
    if (response.status == 206) {
        const Piece& piece = record.pieces[*index];
        auto range = response.contentRange();
        if (!range || range->first != piece.next()) {
            ledger_.drop(start);
            failed(TransferError{.message = "The server sent the wrong part of the file.",
                                 .kind = TransferError::Kind::server},
                   std::nullopt);
            return;
        }
        if (range->total && record.size && *range->total != *record.size) {
            changed();
            return;
        }
        if (record.validators && record.validators->differ(response.validators())) {
            changed();
            return;
        }
        if (!download_.openFile()) {
            // Nothing to write into: an answer left running unaccepted would hold its connection for ever.
            ledger_.drop(start);
            return;
        }
        ledger_.accept(start, download_.openFile(), range->first, piece.end);
    } else if (response.status == 200) {
        if (record.validators && !sameVersion(*record.validators, response.validators())) {
            ledger_.drop(start);
            changed();
            return;
        }
        const auto length = response.fileLength();
        if (length && record.size && *length != *record.size) {
            ledger_.drop(start);
            changed();
            return;
        }
        // The same file, from a server that ignores ranges. Alone, the answer is the file from its first byte; an
        // encoded body is not the file's bytes and is never taken.
        if (ledger_.connections() == 1 && !response.isEncoded()) {
            takeWholeFile(start, length);
            return;
        }
        ledger_.drop(start);
        connectionCap_ = std::max(ledger_.connections(), 1);
        Log::transfers()([&] {
            return label() + ": the server sent the whole file to a range request; down to " +
                   std::to_string(connectionCap_) + " connections";
        });
        if (ledger_.transfers().empty()) {
            failed(TransferError{.message = "The server stopped sending parts of the file.",
                                 .kind = TransferError::Kind::server},
                   std::nullopt);
        }
    } else {
        refusal(running, response.status, response, false);
    }
}

void DownloadJob::takeWholeFile(std::int64_t start, std::optional<std::int64_t> length) {
    DownloadRecord& record = download_.edit();
    Log::transfers()([&] {
        return label() + ": the server sends the whole file to range requests; it starts over from byte 0 "
                         "on one connection";
    });
    // As after a probe answered whole without ranges: the answer's length is the size, and without one the size is
    // learned when the body ends.
    connectionCap_ = 1;
    record.resumable = false;
    record.size = length;
    // A back-off that waited beside another connection goes with the wait it was in: what it would retry is gone.
    enter(JobWaits::TakingWholeFile{.token = ledger_.wholeFrom(start)});
    // The bytes of the earlier pieces stay untouched until the list no longer counts them: a kill meanwhile resumes
    // from them, a kill afterwards starts over.
    context().closeFile(download_);
    meter_ = RillvaneCore::SpeedMeter();
    lastLive_.reset();
    secondsLeft_.reset();
    trial_.window.reset();
    context().save();
    context().whenSaved([step = thisStep()] {
        if (auto job = step.lock()) {
            (*job)->wholeFileSaved();
        }
    });
}

bool DownloadJob::wholeAnswerWaits() const {
    // The step's life says the job is still in it; the transfer may still have ended meanwhile.
    const auto* wait = waiting<JobWaits::TakingWholeFile>();
    return wait && ledger_.awaits(0, wait->token);
}

void DownloadJob::wholeFileSaved() {
    if (!wholeAnswerWaits()) {
        return;
    }
    // Made afresh without a size, so that the file holds exactly what this answer has written.
    createPartialFile(std::nullopt, &DownloadJob::wholeFileMade);
}

void DownloadJob::wholeFileMade(Result<std::shared_ptr<PieceFile>> result) {
    auto* made = std::get_if<std::shared_ptr<PieceFile>>(&result);
    if (!wholeAnswerWaits()) {
        if (made) {
            (*made)->close();
        }
        return;
    }
    if (const auto* error = std::get_if<FileFailure>(&result)) {
        ledger_.drop(0);
        fail("Couldn't create the file: " + error->description, false);
        return;
    }
    // The store takes the next free name when its own file is no longer in place.
    download_.edit().partial = (*made)->url();
    context().holdFile(download_, *made);
    ledger_.accept(0, *made, 0, record().pieces.front().end);
    enter(JobWaits::Transferring{});
}

void DownloadJob::ended(std::int64_t start) {
    switch (ledger_.close(start)) {
    case PieceLedger::Closed::early:
        failed(TransferError{.message = "The server closed the connection early.", .kind = TransferError::Kind::server},
               std::nullopt);
        break;
    case PieceLedger::Closed::complete:
        context().connectionSucceeded(PieceLedger::serverOf(download_.record()));
        if (ledger_.transfers().empty()) {
            finish();
        }
        break;
    case PieceLedger::Closed::more:
        context().connectionSucceeded(PieceLedger::serverOf(download_.record()));
        fill();
        break;
    case PieceLedger::Closed::unknown:
        fill();
        break;
    }
}

void DownloadJob::trim() {
    ledger_.trimTo(std::max(allowance(), 0));
}

void DownloadJob::halt() {
    ledger_.stopAll();
    context().closeFile(download_);
    secondsLeft_.reset();
    // The step's wait goes with it: a pending retry is cancelled, an answer still to come finds nothing.
    enter(JobWaits::Idle{});
}

// ---- What the ledger needs of the engine ----

HTTPTransport& DownloadJob::transport() {
    return context().transport();
}

std::int64_t DownloadJob::nextToken() {
    return context().nextToken();
}

ServerConnections& DownloadJob::servers() {
    return context().servers();
}

void DownloadJob::connectionFreed(const ServerConnections::Server& server) {
    context().connectionFreed(server);
}

std::optional<std::string> DownloadJob::heldBackBy() const {
    if (context_ == nullptr || !ledger_.transfers().empty()) {
        return std::nullopt;
    }
    const DownloadRecord& record = download_.record();
    const bool probeWaits = step() == Step::awaitingServer;
    const bool piecesWait = record.state.which() == Case::downloading && record.resumable && !retryPending() &&
                            context().online() && download_.openFile();
    if ((!probeWaits && !piecesWait) || serverHasRoom()) {
        return std::nullopt;
    }
    const auto server = PieceLedger::serverOf(record);
    return server ? *server : std::string("its server");
}

} // namespace RillvaneEngine
