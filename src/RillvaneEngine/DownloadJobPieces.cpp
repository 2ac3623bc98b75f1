#include "RillvaneCore/Planner.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/DownloadManager.h"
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

// A done count for a piece, limited to 0 … its length (no upper limit while its end is open). Wide, so that hostile
// offsets cannot overflow on the way.
std::int64_t limitedDone(const Piece& piece, __int128 done) {
    if (auto length = piece.length()) {
        done = std::min<__int128>(done, *length);
    }
    return static_cast<std::int64_t>(std::clamp<__int128>(done, 0, std::numeric_limits<std::int64_t>::max()));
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

int DownloadJob::allowance(const Download& download) const {
    return std::min({manager_.config_.connections, download.connectionCap_, download.trial_.target});
}

void DownloadJob::saveProgress(Download& download, std::int64_t key, const Download::Active& active) {
    if (!active.offset) {
        return;
    }
    auto index = pieceAt(download.record_->pieces, key);
    if (!index) {
        return;
    }
    Piece& piece = download.edit().pieces[*index];
    const __int128 best =
        std::max({static_cast<__int128>(piece.done), static_cast<__int128>(active.transfer->position()) - piece.start,
                  static_cast<__int128>(*active.offset) - piece.start});
    piece.done = limitedDone(piece, best);
}

void DownloadJob::stopAndSaveProgress(Download& download, std::int64_t key, const Download::Active& active) {
    // Stopped first: a transfer hands the bytes it gathered to the file as it stops, and its position counts them.
    if (active.transfer) {
        active.transfer->cancel();
    }
    saveProgress(download, key, active);
}

bool DownloadJob::recordProgress(Download& download, std::int64_t key, const Download::Active& active,
                                 std::int64_t bytes) {
    if (!active.offset) {
        return false;
    }
    auto index = pieceAt(download.record_->pieces, key);
    if (!index) {
        return false;
    }
    Piece& piece = download.edit().pieces[*index];
    const std::int64_t before = piece.done;
    piece.done = limitedDone(piece, static_cast<__int128>(*active.offset) - piece.start + bytes);
    return piece.done > before;
}

void DownloadJob::fill(Download& download) {
    if (const DownloadRecord& record = *download.record_; record.state.which() != Case::downloading ||
                                                          !record.resumable || download.retry_ || !manager_.online_ ||
                                                          !download.file_) {
        return;
    }
    while (download.connections() < allowance(download)) {
        if (manager_.servers_.count(serverOf(download)) >= manager_.config_.connectionsPerServer) {
            return;
        }
        // Read again each turn: splitting a piece below changes the record, which may leave it a new object.
        const DownloadRecord& record = *download.record_;
        RillvaneCore::Planner::Busy busy;
        for (const auto& [key, active] : download.transfers_) {
            std::int64_t next = key;
            if (auto index = pieceAt(record.pieces, key)) {
                next = record.pieces[*index].next();
            }
            if (active.offset) {
                next = std::max(next, active.transfer->position());
            }
            busy[key] = next;
        }
        auto work = RillvaneCore::Planner::nextWork(record.pieces, busy, manager_.tunables_.minimumPiece);
        if (!work) {
            return;
        }
        const int before = download.connections();
        if (work->kind == RillvaneCore::Planner::Work::Kind::piece) {
            startPiece(download, work->start);
        } else {
            auto index = pieceAt(record.pieces, work->start);
            if (!index || !record.pieces[*index].end) {
                return;
            }
            if (auto running = download.transfers_.find(work->start); running != download.transfers_.end()) {
                running->second.transfer->setEnd(work->at);
            }
            PieceList& pieces = download.edit().pieces;
            const auto oldEnd = pieces[*index].end;
            pieces[*index].end = work->at;
            pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(*index) + 1,
                          Piece{.start = work->at, .end = oldEnd, .done = 0});
            Log::transfers()([&] {
                return download.label() + ": a connection takes over the second half of piece " +
                       std::to_string(*index + 1);
            });
            startPiece(download, work->at);
        }
        if (download.connections() <= before) {
            return; // no transfer could be started for that work; asking again would give the same answer
        }
    }
}

void DownloadJob::startPiece(Download& download, std::int64_t start) {
    const DownloadRecord& record = *download.record_;
    auto index = pieceAt(record.pieces, start);
    if (!index) {
        return;
    }
    const Piece& piece = record.pieces[*index];
    startTransfer(download, start, false,
                  TransferRequest{.url = record.url,
                                  .from = piece.next(),
                                  .to = piece.end ? std::optional(*piece.end - 1) : std::nullopt,
                                  .ifRange = record.validators ? record.validators->ifRange() : std::nullopt,
                                  .referrer = record.referrer,
                                  .label = download.pieceLabel(start)});
}

void DownloadJob::startTransfer(Download& download, std::int64_t key, bool isProbe, const TransferRequest& request) {
    const std::int64_t token = manager_.nextToken_++;
    // The key rides along so that an event finds its transfer without a walk; the token still decides whether the
    // transfer filed there is the one reporting.
    auto transfer = manager_.transport_->start(
        request, [life = manager_.weakLifetime(), id = download.id(), token, key](const TransferEvent& event) {
            if (auto alive = life.lock()) {
                alive->manager->job_.handle(event, id, token, key);
            }
        });
    addTransfer(download, key, Download::Active(std::move(transfer), token, isProbe));
}

void DownloadJob::handle(const TransferEvent& event, std::int64_t id, std::int64_t token, std::int64_t filed) {
    Download* found = manager_.find(id);
    if (!found) {
        return;
    }
    Download& download = *found;
    auto entry = download.transfers_.find(filed);
    if (entry == download.transfers_.end() || entry->second.token != token) {
        // A transfer that took over the whole file is filed under byte 0 now; any other miss is a late report of a
        // transfer that was cancelled, trimmed, halted or replaced.
        entry = std::ranges::find_if(download.transfers_,
                                     [token](const auto& running) { return running.second.token == token; });
        if (entry == download.transfers_.end()) {
            return;
        }
    }
    const std::int64_t key = entry->first;
    Download::Active& active = entry->second;
    std::visit(Overloaded{
                   [&](const TransferEvents::Response& answer) {
                       if (active.isProbe) {
                           probeAnswered(download, active, answer.response);
                       } else {
                           pieceAnswered(download, key, active, answer.response);
                       }
                   },
                   [&](const TransferEvents::Progress& progress) {
                       if (recordProgress(download, key, active, progress.bytes)) {
                           download.failures_ = 0;
                       }
                   },
                   [&](const TransferEvents::Finished& finished) {
                       if (recordProgress(download, key, active, finished.bytes)) {
                           download.failures_ = 0;
                       }
                       forgetTransfer(download, key);
                       ended(download, key);
                   },
                   [&](const TransferEvents::Failed& failure) {
                       // The bytes of an answer that proved faulty are kept, but earn no fresh retries: a server
                       // that always answers so ends the download instead of dribbling it in for ever.
                       if (recordProgress(download, key, active, failure.written) &&
                           failure.error.kind != TransferError::Kind::server) {
                           download.failures_ = 0;
                       }
                       forgetTransfer(download, key);
                       Log::transfers()([&] {
                           return download.pieceLabel(key) + " failed: " + failure.error.message + " (" +
                                  std::string(TransferError::name(failure.error.kind)) + ")";
                       });
                       failed(download, failure.error, std::nullopt);
                   },
               },
               event);
}

void DownloadJob::pieceAnswered(Download& download, std::int64_t start, Download::Active& active,
                                const TransferResponse& response) {
    DownloadRecord& record = download.edit();
    auto index = pieceAt(record.pieces, start);
    if (!index) {
        dropTransfer(download, start);
        return;
    }
    if (response.status == 206) {
        const Piece& piece = record.pieces[*index];
        auto range = response.contentRange();
        if (!range || range->first != piece.next()) {
            dropTransfer(download, start);
            failed(download,
                   TransferError{.message = "The server sent the wrong part of the file.",
                                 .kind = TransferError::Kind::server},
                   std::nullopt);
            return;
        }
        if (range->total && record.size && *range->total != *record.size) {
            changed(download);
            return;
        }
        if (record.validators && record.validators->differ(response.validators())) {
            changed(download);
            return;
        }
        if (!download.file_) {
            // Nothing to write into: an answer left running unaccepted would hold its connection for ever.
            dropTransfer(download, start);
            return;
        }
        active.offset = range->first;
        active.transfer->accept(download.file_, range->first, piece.end);
    } else if (response.status == 200) {
        if (record.validators && !sameVersion(*record.validators, response.validators())) {
            dropTransfer(download, start);
            changed(download);
            return;
        }
        // A whole answer's length is the file's size (unless a content coding hides it).
        auto length = response.isEncoded() ? std::nullopt : response.contentLength();
        if (length && *length < 0) {
            length.reset();
        }
        if (length && record.size && *length != *record.size) {
            dropTransfer(download, start);
            changed(download);
            return;
        }
        // The same file, from a server that ignores ranges. Alone, the answer is the file from its first byte; an
        // encoded body is not the file's bytes and is never taken.
        if (download.connections() == 1 && !response.isEncoded()) {
            takeWholeFile(download, start, length);
            return;
        }
        dropTransfer(download, start);
        download.connectionCap_ = std::max(download.connections(), 1);
        Log::transfers()([&] {
            return download.label() + ": the server sent the whole file to a range request; down to " +
                   std::to_string(download.connectionCap_) + " connections";
        });
        if (download.transfers_.empty()) {
            failed(download,
                   TransferError{.message = "The server stopped sending parts of the file.",
                                 .kind = TransferError::Kind::server},
                   std::nullopt);
        }
    } else {
        refusal(download, active, response.status, response, false);
    }
}

void DownloadJob::takeWholeFile(Download& download, std::int64_t start, std::optional<std::int64_t> length) {
    DownloadRecord& record = download.edit();
    Log::transfers()([&] {
        return download.label() + ": the server sends the whole file to range requests; it starts over from byte 0 "
                                  "on one connection";
    });
    // As after a probe answered whole without ranges: the answer's length is the size, and without one the size is
    // learned when the body ends.
    download.connectionCap_ = 1;
    record.resumable = false;
    record.size = length;
    record.pieces = PieceList{Piece{.start = 0, .end = length, .done = 0}};
    // The answer's body starts at byte 0: its transfer now serves the one piece there.
    auto node = download.transfers_.extract(start);
    node.key() = 0;
    const std::int64_t token = node.mapped().token;
    download.transfers_.insert(std::move(node));
    // The bytes of the earlier pieces stay untouched until the list no longer counts them: a kill meanwhile resumes
    // from them, a kill afterwards starts over.
    manager_.saver_.closeFile(download);
    download.meter_ = RillvaneCore::SpeedMeter();
    download.lastLive_.reset();
    download.secondsLeft_.reset();
    download.trial_.window.reset();
    manager_.save();
    manager_.whenSaved([life = manager_.weakLifetime(), id = download.id(), token] {
        if (auto alive = life.lock()) {
            if (Download* found = alive->manager->find(id)) {
                alive->manager->job_.wholeFileSaved(*found, token);
            }
        }
    });
}

void DownloadJob::wholeFileSaved(Download& download, std::int64_t token) {
    if (!takingWholeFile(download, token)) {
        return;
    }
    // Made afresh without a size, so that the file holds exactly what this answer has written.
    manager_.files_->create(
        *download.record().partial, std::nullopt,
        [life = manager_.weakLifetime(), id = download.id(), token](Result<std::shared_ptr<PieceFile>> result) {
            auto* made = std::get_if<std::shared_ptr<PieceFile>>(&result);
            auto alive = life.lock();
            Download* found = alive ? alive->manager->find(id) : nullptr;
            // Anything may have happened meanwhile: a pause, a removal, a failure, a quit.
            if (!found || !alive->manager->job_.takingWholeFile(*found, token)) {
                if (made) {
                    (*made)->close();
                }
                return;
            }
            DownloadJob& job = alive->manager->job_;
            if (const auto* error = std::get_if<FileFailure>(&result)) {
                job.dropTransfer(*found, 0);
                job.fail(*found, "Couldn't create the file: " + error->description, false);
                return;
            }
            // The store takes the next free name when its own file is no longer in place.
            found->edit().partial = (*made)->url();
            job.manager_.saver_.holdFile(*found, *made);
            auto entry = found->transfers_.find(0);
            entry->second.offset = 0;
            entry->second.transfer->accept(*made, 0, found->record().pieces.front().end);
        });
}

bool DownloadJob::takingWholeFile(const Download& download, std::int64_t token) const {
    // Anything may have happened meanwhile: a pause, a removal, a failure, a quit.
    const DownloadRecord& record = *download.record_;
    auto entry = download.transfers_.find(0);
    return record.state.which() == Case::downloading && entry != download.transfers_.end() &&
           entry->second.token == token && !entry->second.offset && !download.file_ && !record.resumable &&
           record.partial && record.pieces.size() == 1;
}

void DownloadJob::ended(Download& download, std::int64_t start) {
    DownloadRecord& record = download.edit();
    auto index = pieceAt(record.pieces, start);
    if (!index) {
        fill(download);
        return;
    }
    Piece& piece = record.pieces[*index];
    const std::int64_t reached = piece.next();
    if (!piece.end) {
        // A download of open size learns its size here.
        piece.end = reached;
        record.size = reached;
    } else if (reached < *piece.end) {
        failed(download,
               TransferError{.message = "The server closed the connection early.", .kind = TransferError::Kind::server},
               std::nullopt);
        return;
    }
    if (record.pieces.allComplete()) {
        if (download.transfers_.empty()) {
            finish(download);
        }
    } else {
        fill(download);
    }
}

void DownloadJob::trim(Download& download) {
    const int allowed = std::max(allowance(download), 0);
    if (download.connections() <= allowed) {
        return;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> youngest; // token, key
    for (const auto& [key, active] : download.transfers_) {
        youngest.emplace_back(active.token, key);
    }
    std::ranges::sort(youngest, std::greater<>());
    const std::size_t surplus = youngest.size() - static_cast<std::size_t>(allowed);
    for (std::size_t i = 0; i < surplus; ++i) {
        auto entry = download.transfers_.find(youngest[i].second);
        stopAndSaveProgress(download, entry->first, entry->second);
        dropTransfer(download, entry);
    }
}

void DownloadJob::halt(Download& download) {
    for (auto entry = download.transfers_.begin(); entry != download.transfers_.end();) {
        stopAndSaveProgress(download, entry->first, entry->second);
        entry = dropTransfer(download, entry);
    }
    if (download.retry_) {
        download.retry_->cancel();
        download.retry_.reset();
    }
    manager_.saver_.closeFile(download);
    download.secondsLeft_.reset();
}

// ---- Transfers and their per-server counts ----

ServerConnections::Server DownloadJob::serverOf(const Download& download) {
    return download.record_->url.host();
}

Download::Active& DownloadJob::addTransfer(Download& download, std::int64_t key, Download::Active active) {
    auto [entry, inserted] = download.transfers_.insert_or_assign(key, std::move(active));
    if (inserted) {
        manager_.servers_.add(serverOf(download));
    }
    return entry->second;
}

Download::Transfers::iterator DownloadJob::dropTransfer(Download& download, Download::Transfers::iterator entry) {
    if (entry->second.transfer) {
        entry->second.transfer->cancel();
    }
    manager_.servers_.remove(serverOf(download));
    return download.transfers_.erase(entry);
}

void DownloadJob::dropTransfer(Download& download, std::int64_t key) {
    auto entry = download.transfers_.find(key);
    if (entry != download.transfers_.end()) {
        dropTransfer(download, entry);
    }
}

void DownloadJob::forgetTransfer(Download& download, std::int64_t key) {
    auto entry = download.transfers_.find(key);
    if (entry == download.transfers_.end()) {
        return;
    }
    manager_.servers_.remove(serverOf(download));
    download.transfers_.erase(entry);
}

} // namespace RillvaneEngine
