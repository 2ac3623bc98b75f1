#include "RillvaneCore/Planner.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"

#include <algorithm>
#include <limits>

// Piece transfers: opening connections for pieces, the one entry for transport events, checking piece answers (and
// taking a whole answer as the file when the server ignores ranges), closing pieces, trimming surplus connections and
// halting a download.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using Case = RillvaneCore::DownloadState::Case;

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };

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

std::optional<std::size_t> DownloadManager::pieceAt(const PieceList& pieces, std::int64_t start) {
    const auto& list = pieces.pieces();
    auto found = std::ranges::lower_bound(list, start, {}, &Piece::start);
    if (found != list.end() && found->start == start) {
        return static_cast<std::size_t>(found - list.begin());
    }
    // A saved list out of order still finds its pieces.
    return pieces.index(start);
}

int DownloadManager::allowance(const Download& download) const {
    return std::min({config_.connections, download.connectionCap_, download.trial_.target});
}

void DownloadManager::saveProgress(Download& download, std::int64_t key, const Download::Active& active) {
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

void DownloadManager::stopAndSaveProgress(Download& download, std::int64_t key, const Download::Active& active) {
    // Stopped first: a transfer hands the bytes it gathered to the file as it stops, and its position counts them.
    if (active.transfer) {
        active.transfer->cancel();
    }
    saveProgress(download, key, active);
}

bool DownloadManager::recordProgress(Download& download, std::int64_t key, const Download::Active& active,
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

void DownloadManager::fill(Download& download) {
    const DownloadRecord& record = *download.record_;
    if (record.state.which() != Case::downloading || !record.resumable || download.retry_ || !online_ ||
        !download.file_) {
        return;
    }
    while (download.connections() < allowance(download)) {
        if (servers_.count(serverOf(download)) >= config_.connectionsPerServer) {
            return;
        }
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
        auto work = RillvaneCore::Planner::nextWork(record.pieces, busy, tunables_.minimumPiece);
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

void DownloadManager::startPiece(Download& download, std::int64_t start) {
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

void DownloadManager::startTransfer(Download& download, std::int64_t key, bool isProbe, TransferRequest request) {
    const std::int64_t token = nextToken_++;
    // The key rides along so that an event finds its transfer without a walk; the token still decides whether the
    // transfer filed there is the one reporting.
    auto transfer =
        transport_->start(request, [life = weakLifetime(), id = download.id(), token, key](TransferEvent event) {
            if (auto alive = life.lock()) {
                alive->manager->handle(event, id, token, key);
            }
        });
    addTransfer(download, key, Download::Active(std::move(transfer), token, isProbe));
}

void DownloadManager::handle(const TransferEvent& event, std::int64_t id, std::int64_t token, std::int64_t filed) {
    Download* found = find(id);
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
                       if (recordProgress(download, key, active, failure.written)) {
                           download.failures_ = 0;
                       }
                       forgetTransfer(download, key);
                       Log::transfers()([&] { return download.pieceLabel(key) + " failed: " + failure.error.message; });
                       failed(download, failure.error, std::nullopt);
                   },
               },
               event);
}

void DownloadManager::pieceAnswered(Download& download, std::int64_t start, Download::Active& active,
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
            failed(download, TransferError{"The server sent the wrong part of the file."}, std::nullopt);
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
            failed(download, TransferError{"The server stopped sending parts of the file."}, std::nullopt);
        }
    } else {
        refusal(download, active, response.status, response, false);
    }
}

void DownloadManager::takeWholeFile(Download& download, std::int64_t start, std::optional<std::int64_t> length) {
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
    saver_.closeFile(download);
    download.meter_ = RillvaneCore::SpeedMeter();
    download.lastLive_.reset();
    download.secondsLeft_.reset();
    download.trial_.window.reset();
    save();
    whenSaved([life = weakLifetime(), id = download.id(), token] {
        if (auto alive = life.lock()) {
            if (Download* found = alive->manager->find(id)) {
                alive->manager->wholeFileSaved(*found, token);
            }
        }
    });
}

void DownloadManager::wholeFileSaved(Download& download, std::int64_t token) {
    if (!takingWholeFile(download, token)) {
        return;
    }
    // Made afresh without a size, so that the file holds exactly what this answer has written.
    files_->create(*download.record().partial, std::nullopt,
                   [life = weakLifetime(), id = download.id(), token](Result<std::shared_ptr<PieceFile>> result) {
                       auto* made = std::get_if<std::shared_ptr<PieceFile>>(&result);
                       auto alive = life.lock();
                       Download* found = alive ? alive->manager->find(id) : nullptr;
                       // Anything may have happened meanwhile: a pause, a removal, a failure, a quit.
                       if (!found || !alive->manager->takingWholeFile(*found, token)) {
                           if (made) {
                               (*made)->close();
                           }
                           return;
                       }
                       DownloadManager& manager = *alive->manager;
                       if (const auto* error = std::get_if<FileError>(&result)) {
                           manager.dropTransfer(*found, 0);
                           manager.fail(*found, "Couldn't create the file: " + error->description(), false);
                           return;
                       }
                       // The store takes the next free name when its own file is no longer in place.
                       found->edit().partial = (*made)->url();
                       manager.saver_.holdFile(*found, *made);
                       auto entry = found->transfers_.find(0);
                       entry->second.offset = 0;
                       entry->second.transfer->accept(*made, 0, found->record().pieces.front().end);
                   });
}

bool DownloadManager::takingWholeFile(const Download& download, std::int64_t token) const {
    // Anything may have happened meanwhile: a pause, a removal, a failure, a quit.
    const DownloadRecord& record = *download.record_;
    auto entry = download.transfers_.find(0);
    return record.state.which() == Case::downloading && entry != download.transfers_.end() &&
           entry->second.token == token && !entry->second.offset && !download.file_ && !record.resumable &&
           record.partial && record.pieces.size() == 1;
}

void DownloadManager::ended(Download& download, std::int64_t start) {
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
        failed(download, TransferError{"The server closed the connection early."}, std::nullopt);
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

void DownloadManager::trim(Download& download) {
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

void DownloadManager::halt(Download& download) {
    for (auto entry = download.transfers_.begin(); entry != download.transfers_.end();) {
        stopAndSaveProgress(download, entry->first, entry->second);
        entry = dropTransfer(download, entry);
    }
    if (download.retry_) {
        download.retry_->cancel();
        download.retry_.reset();
    }
    saver_.closeFile(download);
    download.secondsLeft_.reset();
}

} // namespace RillvaneEngine
