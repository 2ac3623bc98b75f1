#include "RillvaneCore/Planner.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/JobContext.h"
#include "RillvaneEngine/Log.h"

#include <algorithm>
#include <limits>

// Piece transfers: opening connections for pieces, the one entry for transport events, checking piece answers (and
// taking a whole answer as the file when the server ignores ranges), closing pieces, trimming surplus connections and
// halting a download.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using Case = RillvaneCore::DownloadState::Case;

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// A done count worked out wide, so that hostile offsets cannot overflow on the way, brought back into 64 bits;
// `Piece::setDone` then limits it to the piece.
std::int64_t saturated(__int128 done) {
    return static_cast<std::int64_t>(
        std::clamp<__int128>(done, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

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

std::optional<std::size_t> DownloadJob::pieceAt(const PieceList& pieces, std::int64_t start) {
    const auto& list = pieces.pieces();
    auto found = std::ranges::lower_bound(list, start, {}, &Piece::start);
    if (found != list.end() && found->start == start) {
        return static_cast<std::size_t>(found - list.begin());
    }
    // A saved list out of order still finds its pieces.
    return pieces.index(start);
}

int DownloadJob::allowance() const {
    return std::min({context().config().connections, connectionCap_, trial_.target});
}

void DownloadJob::saveProgress(std::int64_t key, const RunningTransfer& running) {
    if (!running.offset) {
        return;
    }
    auto index = pieceAt(download_.record_->pieces, key);
    if (!index) {
        return;
    }
    Piece& piece = download_.edit().pieces[*index];
    const __int128 best =
        std::max({static_cast<__int128>(piece.done), static_cast<__int128>(running.transfer->position()) - piece.start,
                  static_cast<__int128>(*running.offset) - piece.start});
    piece.setDone(saturated(best));
}

void DownloadJob::stopAndSaveProgress(std::int64_t key, const RunningTransfer& running) {
    // Stopped first: a transfer hands the bytes it gathered to the file as it stops, and its position counts them.
    if (running.transfer) {
        running.transfer->cancel();
    }
    saveProgress(key, running);
}

bool DownloadJob::recordProgress(std::int64_t key, const RunningTransfer& running, std::int64_t bytes) {
    if (!running.offset) {
        return false;
    }
    auto index = pieceAt(download_.record_->pieces, key);
    if (!index) {
        return false;
    }
    Piece& piece = download_.edit().pieces[*index];
    const std::int64_t before = piece.done;
    piece.setDone(saturated(static_cast<__int128>(*running.offset) - piece.start + bytes));
    return piece.done > before;
}

void DownloadJob::fill() {
    if (const DownloadRecord& record = *download_.record_; record.state.which() != Case::downloading ||
                                                           !record.resumable || retry_ || !context().online() ||
                                                           !download_.file_) {
        return;
    }
    while (connections() < allowance()) {
        if (context().servers().count(serverOf(*download_.record_)) >= context().config().connectionsPerServer) {
            return;
        }
        // Read again each turn: splitting a piece below changes the record, which may leave it a new object.
        const DownloadRecord& record = *download_.record_;
        RillvaneCore::Planner::Busy busy;
        for (const auto& [key, running] : transfers_) {
            std::int64_t next = key;
            if (auto index = pieceAt(record.pieces, key)) {
                next = record.pieces[*index].next();
            }
            if (running.offset) {
                next = std::max(next, running.transfer->position());
            }
            busy[key] = next;
        }
        auto work = RillvaneCore::Planner::nextWork(record.pieces, busy, context().tunables().minimumPiece);
        if (!work) {
            return;
        }
        const int before = connections();
        if (work->kind == RillvaneCore::Planner::Work::Kind::piece) {
            startPiece(work->start);
        } else {
            auto index = pieceAt(record.pieces, work->start);
            if (!index || !record.pieces[*index].end) {
                return;
            }
            if (auto running = transfers_.find(work->start); running != transfers_.end()) {
                running->second.transfer->setEnd(work->at);
            }
            PieceList& pieces = download_.edit().pieces;
            const auto oldEnd = pieces[*index].end;
            pieces[*index].end = work->at;
            pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(*index) + 1,
                          Piece{.start = work->at, .end = oldEnd, .done = 0});
            Log::transfers()([&] {
                return label() + ": a connection takes over the second half of piece " + std::to_string(*index + 1);
            });
            startPiece(work->at);
        }
        if (connections() <= before) {
            return; // no transfer could be started for that work; asking again would give the same answer
        }
    }
}

void DownloadJob::startPiece(std::int64_t start) {
    const DownloadRecord& record = *download_.record_;
    auto index = pieceAt(record.pieces, start);
    if (!index) {
        return;
    }
    const Piece& piece = record.pieces[*index];
    startTransfer(start, false,
                  TransferRequest{.url = record.url,
                                  .from = piece.next(),
                                  .to = piece.end ? std::optional(*piece.end - 1) : std::nullopt,
                                  .ifRange = record.validators ? record.validators->ifRange() : std::nullopt,
                                  .referrer = record.referrer,
                                  .label = download_.pieceLabel(start)});
}

void DownloadJob::startTransfer(std::int64_t key, bool isProbe, const TransferRequest& request) {
    const std::int64_t token = context().nextToken();
    // The key rides along so that an event finds its transfer without a walk; the token still decides whether the
    // transfer filed there is the one reporting.
    auto transfer = context().transport().start(request, [life = weak(), token, key](const TransferEvent& event) {
        if (auto job = life.lock()) {
            (*job)->handle(event, token, key);
        }
    });
    addTransfer(key, RunningTransfer(std::move(transfer), token, isProbe));
}

void DownloadJob::handle(const TransferEvent& event, std::int64_t token, std::int64_t filed) {
    auto entry = transfers_.find(filed);
    if (entry == transfers_.end() || entry->second.token != token) {
        // A transfer that took over the whole file is filed under byte 0 now; any other miss is a late report of a
        // transfer that was cancelled, trimmed, halted or replaced.
        entry =
            std::ranges::find_if(transfers_, [token](const auto& running) { return running.second.token == token; });
        if (entry == transfers_.end()) {
            return;
        }
    }
    const std::int64_t key = entry->first;
    RunningTransfer& running = entry->second;
    std::visit(Overloaded{
                   [&](const TransferEvents::Response& answer) {
                       if (running.isProbe) {
                           probeAnswered(running, answer.response);
                       } else {
                           pieceAnswered(key, running, answer.response);
                       }
                   },
                   [&](const TransferEvents::Progress& progress) {
                       if (recordProgress(key, running, progress.bytes)) {
                           progressed();
                       }
                   },
                   [&](const TransferEvents::Finished& finished) {
                       if (recordProgress(key, running, finished.bytes)) {
                           progressed();
                       }
                       forgetTransfer(key);
                       ended(key);
                   },
                   [&](const TransferEvents::Failed& failure) {
                       // The bytes of an answer that proved faulty are kept, but earn no fresh retries: a server
                       // that always answers so ends the download instead of dribbling it in for ever.
                       if (recordProgress(key, running, failure.written) &&
                           failure.error.kind != TransferError::Kind::server) {
                           progressed();
                       }
                       forgetTransfer(key);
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
    const DownloadRecord& record = *download_.record_;
    if (record.resumable) {
        failures_ = 0;
        return;
    }
    // A download that can't resume starts every try from byte 0: bytes fetched again are no progress, or a server
    // that always breaks off at the same point would be retried for ever.
    if (const std::int64_t reached = record.doneBytes(); reached > furthest_) {
        furthest_ = reached;
        failures_ = 0;
    }
}

void DownloadJob::pieceAnswered(std::int64_t start, RunningTransfer& running, const TransferResponse& response) {
    DownloadRecord& record = download_.edit();
    auto index = pieceAt(record.pieces, start);
    if (!index) {
        dropTransfer(start);
        return;
    }
    if (response.status == 206) {
        const Piece& piece = record.pieces[*index];
        auto range = response.contentRange();
        if (!range || range->first != piece.next()) {
            dropTransfer(start);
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
        if (!download_.file_) {
            // Nothing to write into: an answer left running unaccepted would hold its connection for ever.
            dropTransfer(start);
            return;
        }
        running.offset = range->first;
        running.transfer->accept(download_.file_, range->first, piece.end);
    } else if (response.status == 200) {
        if (record.validators && !sameVersion(*record.validators, response.validators())) {
            dropTransfer(start);
            changed();
            return;
        }
        const auto length = response.fileLength();
        if (length && record.size && *length != *record.size) {
            dropTransfer(start);
            changed();
            return;
        }
        // The same file, from a server that ignores ranges. Alone, the answer is the file from its first byte; an
        // encoded body is not the file's bytes and is never taken.
        if (connections() == 1 && !response.isEncoded()) {
            takeWholeFile(start, length);
            return;
        }
        dropTransfer(start);
        connectionCap_ = std::max(connections(), 1);
        Log::transfers()([&] {
            return label() + ": the server sent the whole file to a range request; down to " +
                   std::to_string(connectionCap_) + " connections";
        });
        if (transfers_.empty()) {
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
    record.pieces = PieceList{Piece{.start = 0, .end = length, .done = 0}};
    // The answer's body starts at byte 0: its transfer now serves the one piece there.
    auto node = transfers_.extract(start);
    node.key() = 0;
    const std::int64_t token = node.mapped().token;
    transfers_.insert(std::move(node));
    // The bytes of the earlier pieces stay untouched until the list no longer counts them: a kill meanwhile resumes
    // from them, a kill afterwards starts over.
    context().closeFile(download_);
    meter_ = RillvaneCore::SpeedMeter();
    lastLive_.reset();
    secondsLeft_.reset();
    trial_.window.reset();
    context().save();
    context().whenSaved([life = weak(), token] {
        if (auto job = life.lock()) {
            (*job)->wholeFileSaved(token);
        }
    });
}

void DownloadJob::wholeFileSaved(std::int64_t token) {
    if (!takingWholeFile(token)) {
        return;
    }
    // Made afresh without a size, so that the file holds exactly what this answer has written.
    context().files().create(*record().partial, std::nullopt,
                             [life = weak(), token](Result<std::shared_ptr<PieceFile>> result) {
                                 if (auto job = life.lock()) {
                                     (*job)->wholeFileMade(token, std::move(result));
                                 } else if (auto* made = std::get_if<std::shared_ptr<PieceFile>>(&result)) {
                                     (*made)->close();
                                 }
                             });
}

void DownloadJob::wholeFileMade(std::int64_t token, Result<std::shared_ptr<PieceFile>> result) {
    auto* made = std::get_if<std::shared_ptr<PieceFile>>(&result);
    // Anything may have happened meanwhile: a pause, a removal, a failure, a quit.
    if (!takingWholeFile(token)) {
        if (made) {
            (*made)->close();
        }
        return;
    }
    if (const auto* error = std::get_if<FileFailure>(&result)) {
        dropTransfer(0);
        fail("Couldn't create the file: " + error->description, false);
        return;
    }
    // The store takes the next free name when its own file is no longer in place.
    download_.edit().partial = (*made)->url();
    context().holdFile(download_, *made);
    auto entry = transfers_.find(0);
    entry->second.offset = 0;
    entry->second.transfer->accept(*made, 0, record().pieces.front().end);
}

bool DownloadJob::takingWholeFile(std::int64_t token) const {
    // Anything may have happened meanwhile: a pause, a removal, a failure, a quit.
    const DownloadRecord& record = *download_.record_;
    auto entry = transfers_.find(0);
    return record.state.which() == Case::downloading && entry != transfers_.end() && entry->second.token == token &&
           !entry->second.offset && !download_.file_ && !record.resumable && record.partial &&
           record.pieces.size() == 1;
}

void DownloadJob::ended(std::int64_t start) {
    DownloadRecord& record = download_.edit();
    auto index = pieceAt(record.pieces, start);
    if (!index) {
        fill();
        return;
    }
    Piece& piece = record.pieces[*index];
    const std::int64_t reached = piece.next();
    if (!piece.end) {
        // A download of open size learns its size here.
        piece.end = reached;
        record.size = reached;
    } else if (reached < *piece.end) {
        failed(TransferError{.message = "The server closed the connection early.", .kind = TransferError::Kind::server},
               std::nullopt);
        return;
    }
    if (record.pieces.allComplete()) {
        if (transfers_.empty()) {
            finish();
        }
    } else {
        fill();
    }
}

void DownloadJob::trim() {
    const int allowed = std::max(allowance(), 0);
    if (connections() <= allowed) {
        return;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> youngest; // token, key
    for (const auto& [key, running] : transfers_) {
        youngest.emplace_back(running.token, key);
    }
    std::ranges::sort(youngest, std::greater<>());
    const std::size_t surplus = youngest.size() - static_cast<std::size_t>(allowed);
    for (std::size_t i = 0; i < surplus; ++i) {
        auto entry = transfers_.find(youngest[i].second);
        stopAndSaveProgress(entry->first, entry->second);
        dropTransfer(entry);
    }
}

void DownloadJob::halt() {
    for (auto entry = transfers_.begin(); entry != transfers_.end();) {
        stopAndSaveProgress(entry->first, entry->second);
        entry = dropTransfer(entry);
    }
    if (retry_) {
        retry_->cancel();
        retry_.reset();
    }
    context().closeFile(download_);
    secondsLeft_.reset();
}

// ---- Transfers and their per-server counts ----

ServerConnections::Server DownloadJob::serverOf(const DownloadRecord& record) {
    return record.url.host();
}

DownloadJob::RunningTransfer& DownloadJob::addTransfer(std::int64_t key, RunningTransfer running) {
    auto [entry, inserted] = transfers_.insert_or_assign(key, std::move(running));
    if (inserted) {
        context().servers().add(serverOf(*download_.record_));
    }
    return entry->second;
}

DownloadJob::Transfers::iterator DownloadJob::dropTransfer(Transfers::iterator entry) {
    if (entry->second.transfer) {
        entry->second.transfer->cancel();
    }
    const auto server = serverOf(*download_.record_);
    context().servers().remove(server);
    auto next = transfers_.erase(entry);
    context().connectionFreed(server);
    return next;
}

void DownloadJob::dropTransfer(std::int64_t key) {
    auto entry = transfers_.find(key);
    if (entry != transfers_.end()) {
        dropTransfer(entry);
    }
}

void DownloadJob::forgetTransfer(std::int64_t key) {
    auto entry = transfers_.find(key);
    if (entry == transfers_.end()) {
        return;
    }
    const auto server = serverOf(*download_.record_);
    context().servers().remove(server);
    transfers_.erase(entry);
    context().connectionFreed(server);
}

std::optional<std::string> DownloadJob::heldBackBy() const {
    const DownloadRecord& record = *download_.record_;
    if (context_ == nullptr || !transfers_.empty() || record.state.which() != Case::downloading || !record.resumable ||
        retry_ || !context().online() || !download_.file_) {
        return std::nullopt;
    }
    const auto server = serverOf(record);
    if (context().servers().count(server) < context().config().connectionsPerServer) {
        return std::nullopt;
    }
    return server ? *server : std::string("its server");
}

} // namespace RillvaneEngine
