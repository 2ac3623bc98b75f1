/*
 * Keeps the pieces of a download's record in step with the transfers that fill them. A transfer is
 * filed under the start byte of the piece it serves, and its token tells whether an event comes
 * from the transfer filed there now or from an earlier one. A transfer is started from a piece's
 * request and waits without an offset until it is accepted. From then on its position runs ahead
 * of the record, and live readings combine the two until progress is written back. The server's
 * connection count rises with a new entry and falls when that entry is erased, after which the
 * freed connection is announced.
 */
#include "RillvaneEngine/PieceLedger.h"

#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/Log.h"
#include "System/Numbers.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
namespace Planner = RillvaneCore::Planner;

namespace {

// A done count worked out wide, so that hostile offsets cannot overflow on the way, brought back into 64 bits;
// `Piece::setDone` then limits it to the piece.
std::int64_t saturated(__int128 done) {
    return static_cast<std::int64_t>(
        std::clamp<__int128>(done, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

} // namespace

const DownloadRecord& PieceLedger::record() const {
    return download_.record();
}

// ---- Reading ----

int PieceLedger::accepted() const {
    // `accept` fills in the offset, so transfers still waiting for their answer to be taken are
    // left out of the count.
    return static_cast<int>(
        std::ranges::count_if(transfers_, [](const auto& entry) { return entry.second.offset.has_value(); }));
}

// The token check turns away an event from an earlier transfer when a newer one is filed under the
// same key.
bool PieceLedger::awaits(std::int64_t key, std::int64_t token) const {
    auto entry = transfers_.find(key);
    return entry != transfers_.end() && entry->second.token == token && !entry->second.offset;
}

// The filed key is tried first, and the walk by token is needed only when that fails. For
// instance, a transfer started under 500 and moved to 0 by `wholeFrom` still reports with 500, and
// its token leads to 0. No match means the transfer is no longer filed, so its event is late.
std::optional<std::int64_t> PieceLedger::keyOf(std::int64_t token, std::int64_t filed) const {
    if (auto entry = transfers_.find(filed); entry != transfers_.end() && entry->second.token == token) {
        return filed;
    }
    // A transfer that took over the whole file is filed under byte 0 now.
    auto entry =
        std::ranges::find_if(transfers_, [token](const auto& running) { return running.second.token == token; });
    if (entry == transfers_.end()) {
        return std::nullopt;
    }
    return entry->first;
}

// The larger of the saved count and the transfer's own reach, limited to the piece. With a piece
// starting at 1000 and 200 bytes done, a position of 1500 gives 500, while a position of 1100
// gives only 100 and the saved 200 stands.
std::int64_t PieceLedger::liveDone(const Piece& piece, const Transfers& transfers) {
    auto running = transfers.find(piece.start);
    if (running == transfers.end() || !running->second.offset || !running->second.transfer) {
        return piece.done;
    }
    // Widened so that a hostile position or start cannot overflow the difference.
    const __int128 written = static_cast<__int128>(running->second.transfer->position()) - piece.start;
    Piece live = piece;
    live.setDone(static_cast<std::int64_t>(
        std::clamp<__int128>(std::max<__int128>(written, piece.done), 0, std::numeric_limits<std::int64_t>::max())));
    return live.done;
}

PieceList PieceLedger::livePieces(const PieceList& saved, const Transfers& transfers) {
    std::vector<Piece> pieces;
    pieces.reserve(saved.size());
    for (const Piece& piece : saved) {
        Piece live = piece;
        live.done = liveDone(piece, transfers);
        pieces.push_back(live);
    }
    return PieceList(std::move(pieces));
}

std::int64_t PieceLedger::liveBytes() const {
    // Summed as PieceList::doneBytes sums, without making the list: this runs at every tick.
    std::int64_t total = 0;
    for (const Piece& piece : record().pieces) {
        total = System::Numbers::saturatingAdd(total, liveDone(piece, transfers_));
    }
    return total;
}

std::optional<std::size_t> PieceLedger::pieceAt(const PieceList& pieces, std::int64_t start) {
    const auto& list = pieces.pieces();
    // The search lands on the first piece starting at or after `start`, so only an exact match
    // counts: with pieces at 0, 100 and 200, asking for 150 lands on 200 and is refused.
    auto found = std::ranges::lower_bound(list, start, {}, &Piece::start);
    if (found != list.end() && found->start == start) {
        return static_cast<std::size_t>(found - list.begin());
    }
    // A saved list out of order still finds its pieces.
    return pieces.index(start);
}

ServerConnections::Server PieceLedger::serverOf(const DownloadRecord& record) {
    return record.url.host();
}

// ---- The plan ----

void PieceLedger::plan(int connections, std::int64_t minimumPiece) {
    DownloadRecord& record = download_.edit();
    // Separate connections need both ranges and a known size. Otherwise one piece covers the file,
    // and with no size its end stays open until `close` fills it in. Either way the earlier pieces
    // and their done counts are replaced.
    if (record.resumable && record.size) {
        record.pieces = Planner::split(*record.size, connections, minimumPiece);
    } else {
        record.pieces = PieceList{Piece{.start = 0, .end = record.size, .done = 0}};
    }
}

std::optional<Planner::Work> PieceLedger::nextWork(std::int64_t minimumPiece) const {
    const PieceList& pieces = record().pieces;
    Planner::Busy busy;
    for (const auto& [key, running] : transfers_) {
        // The next byte each transfer will write, starting from the saved count and moved on by an
        // accepted transfer's position. A piece at 1000 with 200 done and a position of 1500 is
        // busy from 1500. A key with no piece stands for itself.
        std::int64_t next = key;
        if (auto index = pieceAt(pieces, key)) {
            next = pieces[*index].next();
        }
        if (running.offset) {
            next = std::max(next, running.transfer->position());
        }
        busy[key] = next;
    }
    return Planner::nextWork(pieces, busy, minimumPiece);
}

bool PieceLedger::split(const Planner::Work& work) {
    auto index = pieceAt(record().pieces, work.start);
    // A piece of open end has no second half to hand over. Returning before `edit` also keeps a
    // refused split from noting a change.
    if (!index || !record().pieces[*index].end) {
        return false;
    }
    // The running transfer must end at the cut, or it would go on into bytes that now belong to
    // the new piece.
    if (auto running = transfers_.find(work.start); running != transfers_.end()) {
        running->second.transfer->setEnd(work.at);
    }
    PieceList& pieces = download_.edit().pieces;
    // The old end is kept before the cut overwrites it: a piece from 0 to 1000 cut at 600 becomes
    // 0 to 600 and 600 to 1000. Inserting right behind the first half keeps the list ordered by
    // start, which the search in `pieceAt` relies on.
    const auto oldEnd = pieces[*index].end;
    pieces[*index].end = work.at;
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(*index) + 1,
                  Piece{.start = work.at, .end = oldEnd, .done = 0});
    Log::transfers()([&] {
        return download_.label() + ": a connection takes over the second half of piece " + std::to_string(*index + 1);
    });
    return true;
}

std::optional<TransferRequest> PieceLedger::pieceRequest(std::int64_t start) const {
    const DownloadRecord& record = this->record();
    auto index = pieceAt(record.pieces, start);
    if (!index) {
        return std::nullopt;
    }
    const Piece& piece = record.pieces[*index];
    // A piece's end is the byte after its last, while a request names the last byte itself: a
    // piece from 0 to 1000 with 300 done asks for 300 to 999. The validator goes along so that a
    // server whose file has changed answers with the whole file instead of a range that doesn't
    // fit the bytes already held.
    return TransferRequest{.url = record.url,
                           .from = piece.next(),
                           .to = piece.end ? std::optional(*piece.end - 1) : std::nullopt,
                           .ifRange = record.validators ? record.validators->ifRange() : std::nullopt,
                           .referrer = record.referrer,
                           .label = download_.pieceLabel(start)};
}

// Discards the recorded progress and all other pieces. A transfer must be filed under `start` and
// no different one under 0, since inserting at a taken key would lose the moved one.
std::int64_t PieceLedger::wholeFrom(std::int64_t start) {
    DownloadRecord& record = download_.edit();
    record.pieces = PieceList{Piece{.start = 0, .end = record.size, .done = 0}};
    // The answer's body starts at byte 0: its transfer now serves the one piece there.
    auto node = transfers_.extract(start);
    // Changing the key on the extracted node leaves the transfer object where it is, with its
    // token, so `keyOf` can still find it for events carrying the old key.
    node.key() = 0;
    const std::int64_t token = node.mapped().token;
    transfers_.insert(std::move(node));
    return token;
}

// ---- Transfers ----

void PieceLedger::start(std::int64_t key, bool isProbe, const TransferRequest& request, Events events) {
    // Drawn before the transfer starts, because the event handler has to carry it.
    const std::int64_t token = ports_.nextToken();
    // The key rides along so that an event finds its transfer without a walk; the token still decides whether the
    // transfer filed there is the one reporting.
    auto transfer = ports_.transport().start(
        request, [events = std::move(events), token, key](const TransferEvent& event) { events(event, token, key); });
    auto [entry, inserted] = transfers_.insert_or_assign(key, RunningTransfer(std::move(transfer), token, isProbe));
    // A transfer that replaces another under the same key takes over its place in the server's
    // count, so that count stays at one for each entry.
    if (inserted) {
        ports_.servers().add(serverOf(record()));
    }
}

void PieceLedger::accept(std::int64_t key, std::shared_ptr<PieceFile> file, std::int64_t offset,
                         std::optional<std::int64_t> end) {
    // The key must be filed, as `at` throws otherwise. The offset is set before the transfer goes
    // on, so that it already reads as accepted during that call.
    RunningTransfer& running = transfers_.at(key);
    running.offset = offset;
    running.transfer->accept(std::move(file), offset, end);
}

bool PieceLedger::recordProgress(std::int64_t key, std::int64_t bytes) {
    const RunningTransfer& running = transfers_.at(key);
    if (!running.offset) {
        return false;
    }
    auto index = pieceAt(record().pieces, key);
    if (!index) {
        return false;
    }
    Piece& piece = download_.edit().pieces[*index];
    const std::int64_t before = piece.done;
    // `bytes` counts from the offset where the answer began, not from the piece's start: a piece
    // at 1000 with an offset of 1200 and 300 bytes has 500 done. The result is true only if the
    // count grew, so a repeated report gives false.
    piece.setDone(saturated(static_cast<__int128>(*running.offset) - piece.start + bytes));
    return piece.done > before;
}

// Judges the piece by its recorded count, not by the transfer's position, so progress must be
// recorded first. A piece from 0 to 1000 with 700 done is `early`; once it is full, the other
// pieces decide between `more` and `complete`.
PieceLedger::Closed PieceLedger::close(std::int64_t start) {
    DownloadRecord& record = download_.edit();
    auto index = pieceAt(record.pieces, start);
    if (!index) {
        return Closed::unknown;
    }
    Piece& piece = record.pieces[*index];
    const std::int64_t reached = piece.next();
    if (!piece.end) {
        // A download of open size learns its size here.
        piece.end = reached;
        record.size = reached;
    } else if (reached < *piece.end) {
        return Closed::early;
    }
    return record.pieces.allComplete() ? Closed::complete : Closed::more;
}

void PieceLedger::saveProgress(std::int64_t key, const RunningTransfer& running) {
    if (!running.offset) {
        return;
    }
    auto index = pieceAt(record().pieces, key);
    if (!index) {
        return;
    }
    Piece& piece = download_.edit().pieces[*index];
    // Taking the largest keeps a position that lags from pulling the count back. For a piece at
    // 1000 with 400 done, a position of 1300 and an offset of 1200 offer 300 and 200, so 400
    // stays.
    const __int128 best =
        std::max({static_cast<__int128>(piece.done), static_cast<__int128>(running.transfer->position()) - piece.start,
                  static_cast<__int128>(*running.offset) - piece.start});
    piece.setDone(saturated(best));
}

void PieceLedger::stopAndSaveProgress(std::int64_t key, const RunningTransfer& running) {
    // Stopped first: a transfer hands the bytes it gathered to the file as it stops, and its position counts them.
    if (running.transfer) {
        running.transfer->cancel();
    }
    saveProgress(key, running);
}

// Saves no progress, so a caller that wants the bytes counted saves them first. The returned
// iterator lets a loop go on after the erase.
PieceLedger::Transfers::iterator PieceLedger::drop(Transfers::iterator entry) {
    if (entry->second.transfer) {
        entry->second.transfer->cancel();
    }
    const auto server = serverOf(record());
    ports_.servers().remove(server);
    auto next = transfers_.erase(entry);
    // Comes after the count and the entry are gone, so that whoever uses the freed connection
    // finds its place empty.
    ports_.connectionFreed(server);
    return next;
}

void PieceLedger::drop(std::int64_t key) {
    if (auto entry = transfers_.find(key); entry != transfers_.end()) {
        drop(entry);
    }
}

void PieceLedger::drop(const RunningTransfer& running) {
    for (auto entry = transfers_.begin(); entry != transfers_.end(); ++entry) {
        // Matched by address, as the caller has no key. The reference is dead once the entry is
        // dropped.
        if (&entry->second == &running) {
            drop(entry);
            return;
        }
    }
}

// Unlike `drop`, this doesn't cancel the transfer; the server's count and the announcement are
// handled the same way.
void PieceLedger::forget(std::int64_t key) {
    auto entry = transfers_.find(key);
    if (entry == transfers_.end()) {
        return;
    }
    const auto server = serverOf(record());
    ports_.servers().remove(server);
    transfers_.erase(entry);
    ports_.connectionFreed(server);
}

void PieceLedger::stopAll() {
    for (auto entry = transfers_.begin(); entry != transfers_.end();) {
        stopAndSaveProgress(entry->first, entry->second);
        entry = drop(entry);
    }
}

void PieceLedger::dropKeepingWritten() {
    // A transfer's position before it stops is what its writes took; what it hands the file as it stops may find
    // no room, so that is fetched again.
    for (auto entry = transfers_.begin(); entry != transfers_.end();) {
        // Saved before `drop` cancels, the reverse of `stopAll`: with a position of 1500 and 64
        // bytes still gathered, the record reaches 1500 here, not 1564.
        saveProgress(entry->first, entry->second);
        entry = drop(entry);
    }
}

void PieceLedger::trimTo(int allowed) {
    if (connections() <= allowed) {
        return;
    }
    // Keys are gathered first because each `drop` changes the map being walked.
    std::vector<std::pair<std::int64_t, std::int64_t>> youngest; // token, key
    for (const auto& [key, running] : transfers_) {
        youngest.emplace_back(running.token, key);
    }
    // Highest tokens come first: with tokens 4, 7 and 9 and one connection allowed, 9 and 7 are
    // stopped and 4 goes on. `allowed` must not be negative, since it is converted to an unsigned
    // size.
    std::ranges::sort(youngest, std::greater<>());
    const std::size_t surplus = youngest.size() - static_cast<std::size_t>(allowed);
    for (std::size_t i = 0; i < surplus; ++i) {
        auto entry = transfers_.find(youngest[i].second);
        stopAndSaveProgress(entry->first, entry->second);
        drop(entry);
    }
}

} // namespace RillvaneEngine
