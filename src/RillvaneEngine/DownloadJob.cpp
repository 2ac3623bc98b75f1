#include "RillvaneEngine/DownloadJob.h"

#include "RillvaneCore/FileName.h"
#include "RillvaneCore/Headers.h"
#include "RillvaneCore/Planner.h"
#include "RillvaneCore/WebPage.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"
#include "System/ByteCount.h"
#include "System/Paths.h"
#include "System/Unicode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_set>

// Setting a download moving: resuming from its partial file, or probing the link and deciding from the answer its
// size, resumability, folder, name, partial file and piece plan.
namespace RillvaneEngine {

using RillvaneCore::ContentRange;
using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;
using Case = RillvaneCore::DownloadState::Case;

namespace {

// Whether the saved pieces are a plan for a file of `size` bytes, as the engine makes them: back to back from 0 to the
// size, each done count within its piece. Progress that fits no such plan (a hand-edited or damaged list) would
// finish a file from bytes that were never fetched, so such a download starts over.
bool coversExactly(const PieceList& pieces, std::int64_t size) {
    std::vector<Piece> sorted(pieces.pieces().begin(), pieces.pieces().end());
    std::ranges::sort(sorted, {}, &Piece::start);
    std::int64_t next = 0;
    for (const Piece& piece : sorted) {
        if (piece.start != next || !piece.end || *piece.end <= piece.start || piece.done < 0 ||
            piece.done > *piece.end - piece.start) {
            return false;
        }
        next = *piece.end;
    }
    return !sorted.empty() && next == size;
}

// A folder as the user typed it, "~" standing for the home folder.
System::Url folderURL(const std::string& path) {
    if (path == "~") {
        return System::Url::file(System::Paths::home(), true);
    }
    if (path.starts_with("~/")) {
        return System::Url::file(System::Paths::home() / path.substr(2), true);
    }
    return System::Url::file(path, true);
}

bool acceptsByteRanges(const TransferResponse& response) {
    auto value = response["accept-ranges"];
    return value && System::Unicode::lower(*value).find("bytes") != std::string::npos;
}

} // namespace

System::Url DownloadJob::partialFile(const System::Url& folder, const std::string& name) {
    return folder.appending(name + "." + std::string(DownloadManager::partialExtension));
}

void DownloadJob::begin(Download& download, bool fresh) {
    DownloadRecord& record = download.edit();
    if (fresh) {
        download.failures_ = 0;
        // A cap of 0 or less from a rule would leave no connection at all: one is the least.
        auto cap = manager_.config_.rules.connections(record.url.host());
        download.connectionCap_ =
            cap ? static_cast<int>(std::clamp<std::int64_t>(*cap, 1, Download::noCap)) : Download::noCap;
        download.trial_.restart(manager_.tunables_.startingConnections, download.connectionCap_);
    }
    download.meter_ = RillvaneCore::SpeedMeter();
    download.lastLive_.reset();

    if (record.resumable && record.size && coversExactly(record.pieces, *record.size) && record.partial &&
        manager_.files_->exists(*record.partial)) {
        std::shared_ptr<PieceFile> file;
        try {
            file = manager_.files_->reopen(*record.partial, record.partialIdentity);
        } catch (const FileError& error) {
            if (!error.missing()) {
                // The file is there but unusable (too many open files, no permission): starting over would throw
                // away every byte of it, so the download fails and the file stays.
                fail(download, "Couldn't open the unfinished file: " + error.description(), false);
                return;
            }
        }
        if (file) {
            Log::downloads()([&] {
                return download.label() + " picks up at " + std::to_string(record.doneBytes()) + " of " +
                       std::to_string(*record.size) + " bytes";
            });
            manager_.saver_.holdFile(download, std::move(file));
            manager_.set(download, DownloadState::downloading());
            if (download.record_->pieces.allComplete()) {
                finish(download);
            } else {
                fill(download);
            }
            return;
        }
    }

    if (record.partial) {
        manager_.files_->remove(*record.partial);
    }
    record.pieces.clear();
    record.partial.reset();
    record.partialIdentity.reset();
    record.opensWebPage.reset();
    manager_.set(download, DownloadState::starting());

    const DownloadRecord& current = *download.record_;
    startTransfer(download, 0, true,
                  TransferRequest{.url = current.url,
                                  .from = 0,
                                  .to = std::nullopt,
                                  .ifRange = std::nullopt,
                                  .referrer = current.referrer,
                                  .label = download.label() + ", probe"});
}

void DownloadJob::probeAnswered(Download& download, Download::Active& active, TransferResponse response) {
    // An empty file answers a request from byte 0 with "416, bytes */0": it goes on as an empty 200.
    if (response.status == 416) {
        auto range = response["content-range"];
        if (range && ContentRange::unsatisfiedTotal(*range) == 0) {
            response.status = 200;
            response.setHeader("content-length", "0");
            response.removeHeader("content-range");
        }
    }
    if (refusal(download, active, response.status, response, true)) {
        return;
    }

    auto abandon = [&](const std::string& message) {
        dropTransfer(download, 0);
        fail(download, message, false);
    };

    DownloadRecord work = *download.record_;
    work.finalURL = response.url;
    auto validators = response.validators();
    work.validators = validators.isEmpty() ? std::nullopt : std::optional(validators);

    if (response.isEncoded()) {
        // The bytes that arrive are not the file's bytes: no size, no ranges.
        work.size.reset();
        work.resumable = false;
    } else if (response.status == 206) {
        auto range = response.contentRange();
        if (!range || range->first != 0) {
            abandon("The server sent a part of the file that wasn't asked for.");
            return;
        }
        work.size = range->total;
        work.resumable = range->total.has_value();
    } else {
        auto length = response.contentLength();
        // A negative length is no length: the size is unknown, not an empty file.
        if (length && *length < 0) {
            length.reset();
        }
        work.size = length;
        work.resumable = length.has_value() && acceptsByteRanges(response);
    }

    const auto disposition = response["content-disposition"];
    const auto contentType = response["content-type"];
    const std::string provisional = RillvaneCore::FileName::suggested(disposition, response.url, std::nullopt);
    if (RillvaneCore::WebPage::isLikely(contentType, provisional, work.size)) {
        dropTransfer(download, 0);
        download.edit().opensWebPage = true;
        fail(download,
             "This link opens a web page, not a file. It may need you to sign in, or to start the "
             "download on that page, in your browser.",
             false);
        return;
    }
    const std::string suggested =
        RillvaneCore::FileName::suggested(disposition, response.url, contentType, manager_.types_);

    if (work.autoFolder == true && !work.name) {
        const auto& host = response.url.host() ? response.url.host() : work.url.host();
        auto rule = manager_.config_.rules.folderRule(suggested, host);
        if (rule && rule->folder) {
            work.folder = folderURL(*rule->folder);
            work.rule = rule->id;
            Log::downloads()([&] { return download.label() + ": a rule picks its folder"; });
        }
    }

    std::string name = work.name ? *work.name : uniqueName(suggested, work.folder, download);
    if (work.name) {
        // A kept name whose partial file someone else now holds (another download took the name while this one
        // had no file) must not be created afresh: that would empty the other download's file.
        const System::Url kept = partialFile(work.folder, name);
        const bool held =
            manager_.files_->exists(kept) || std::ranges::any_of(manager_.downloads_, [&](const auto& other) {
                return other.get() != &download && other->record_->partial == kept;
            });
        if (held) {
            name = uniqueName(name, work.folder, download);
        }
    }

    // The list names the partial file before the file is made: a kill between the two leaves a name without a file,
    // which the next start clears, never a file no download knows of. The answer's body waits meanwhile.
    work.name = name;
    work.partial = partialFile(work.folder, name);
    work.pieces.clear();
    DownloadRecord before = std::exchange(download.edit(), std::move(work));
    manager_.save();
    auto wait = std::make_shared<PartialWait>(PartialWait{
        .step = PartialStep{.token = active.token, .status = response.status, .before = std::move(before)}});
    manager_.whenSaved([life = manager_.weakLifetime(), id = download.id(), wait] {
        if (auto alive = life.lock()) {
            wait->saved = true;
            alive->manager->job_.partialReady(id, wait);
        }
    });
    checkSpace(download, wait);
}

Download* DownloadJob::awaitingPartial(std::int64_t id, std::int64_t token) {
    // Anything may have happened meanwhile: a pause, a removal, a failed probe, a quit.
    Download* download = manager_.find(id);
    if (!download) {
        return nullptr;
    }
    auto probe = download->transfers_.find(0);
    if (download->record().state.which() != Case::starting || probe == download->transfers_.end() ||
        probe->second.token != token || !probe->second.isProbe || probe->second.offset || download->file_ ||
        !download->record().partial) {
        return nullptr;
    }
    return download;
}

void DownloadJob::checkSpace(Download& download, const std::shared_ptr<PartialWait>& wait) {
    if (!download.record().size) {
        wait->spaceChecked = true;
        return;
    }
    manager_.files_->availableSpace(download.record().folder, [life = manager_.weakLifetime(), id = download.id(),
                                                               wait](std::optional<std::int64_t> space) {
        auto alive = life.lock();
        if (!alive) {
            return;
        }
        DownloadJob& job = alive->manager->job_;
        Download* found = job.awaitingPartial(id, wait->step.token);
        if (!found) {
            return;
        }
        const auto size = found->record().size;
        if (space && size && *space < *size) {
            job.abandonPartial(*found, wait->step,
                               "Not enough space: it needs " + System::ByteCount::file(*size) + ", and there's " +
                                   System::ByteCount::file(*space) + " free.");
            return;
        }
        wait->spaceChecked = true;
        job.partialReady(id, wait);
    });
}

void DownloadJob::partialReady(std::int64_t id, const std::shared_ptr<PartialWait>& wait) {
    if (!wait->saved || !wait->spaceChecked) {
        return;
    }
    if (Download* found = awaitingPartial(id, wait->step.token)) {
        createPartial(*found, std::move(wait->step));
    }
}

void DownloadJob::createPartial(Download& download, PartialStep step) {
    const DownloadRecord& record = *download.record_;
    manager_.files_->create(*record.partial, record.size,
                            [life = manager_.weakLifetime(), id = download.id(),
                             step = std::move(step)](Result<std::shared_ptr<PieceFile>> result) {
                                auto alive = life.lock();
                                if (!alive) {
                                    if (auto* file = std::get_if<std::shared_ptr<PieceFile>>(&result)) {
                                        (*file)->close();
                                    }
                                    return;
                                }
                                DownloadJob& job = alive->manager->job_;
                                Download* found = job.awaitingPartial(id, step.token);
                                if (const auto* error = std::get_if<FileError>(&result)) {
                                    if (found) {
                                        job.abandonPartial(*found, step,
                                                           "Couldn't create the file: " + error->description());
                                    }
                                    return;
                                }
                                auto file = std::get<std::shared_ptr<PieceFile>>(std::move(result));
                                if (!found) {
                                    // Nobody writes into it any more; a removal asked meanwhile deletes it after this.
                                    file->close();
                                    return;
                                }
                                job.partialMade(*found, step, std::move(file));
                            });
}

void DownloadJob::abandonPartial(Download& download, const PartialStep& step, const std::string& message) {
    // What the answer taught is dropped with the file it was for: the next attempt decides afresh.
    DownloadRecord& record = download.edit();
    const DownloadRecord& before = step.before;
    record.finalURL = before.finalURL;
    record.validators = before.validators;
    record.size = before.size;
    record.resumable = before.resumable;
    record.folder = before.folder;
    record.rule = before.rule;
    record.name = before.name;
    record.partial = before.partial;
    record.partialIdentity = before.partialIdentity;
    record.pieces = before.pieces;
    dropTransfer(download, 0);
    fail(download, message, false);
}

void DownloadJob::partialMade(Download& download, const PartialStep& step, std::shared_ptr<PieceFile> file) {
    DownloadRecord& record = download.edit();
    // The store takes the next free name when something took this one after it was chosen.
    record.partial = file->url();
    if (record.resumable && record.size) {
        record.pieces =
            RillvaneCore::Planner::split(*record.size, std::min(manager_.config_.connections, download.connectionCap_),
                                         manager_.tunables_.minimumPiece);
    } else {
        record.pieces = PieceList{Piece{.start = 0, .end = record.size, .done = 0}};
    }
    manager_.saver_.holdFile(download, file);
    auto probe = download.transfers_.find(0);
    probe->second.offset = 0;
    probe->second.transfer->accept(file, 0, record.pieces.front().end);

    Log::downloads()([&] {
        std::string plan;
        if (!record.resumable) {
            plan = "one connection, the server doesn't send parts";
        } else if (record.pieces.size() == 1) {
            plan = "in one piece";
        } else {
            plan = "in " + std::to_string(record.pieces.size()) + " pieces";
        }
        return download.label() + ": " + std::to_string(step.status) + ", " +
               (record.size ? std::to_string(*record.size) + " bytes" : std::string("size unknown")) + ", " + plan;
    });
    manager_.set(download, DownloadState::downloading());
    fill(download);
}

std::string DownloadJob::uniqueName(const std::string& name, const System::Url& folder, const Download& download) {
    // What the other downloads hold, gathered once so that each candidate costs a lookup, not a walk of the list;
    // only those not done, or still holding a partial file, hold anything.
    std::unordered_set<std::string> names;
    std::unordered_set<std::string> partials;
    for (const Download* other : manager_.queue_.naming()) {
        if (other == &download) {
            continue;
        }
        const DownloadRecord& record = *other->record_;
        if (record.partial) {
            partials.insert(record.partial->absoluteString());
        }
        if (!(record.folder == folder) || record.state.isDone()) {
            continue;
        }
        if (record.name) {
            names.insert(*record.name);
        } else if (record.id < download.id()) {
            // An earlier download that has not been probed yet reserves the name its link suggests.
            names.insert(RillvaneCore::FileName::suggested(std::nullopt, record.url, std::nullopt));
        }
    }
    return RillvaneCore::FileName::unique(name, manager_.config_.duplicateNames, [&](const std::string& candidate) {
        const System::Url partial = partialFile(folder, candidate);
        return manager_.files_->exists(folder.appending(candidate)) || manager_.files_->exists(partial) ||
               names.contains(candidate) || partials.contains(partial.absoluteString());
    });
}

} // namespace RillvaneEngine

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
    const DownloadRecord& record = *download.record_;
    if (record.state.which() != Case::downloading || !record.resumable || download.retry_ || !manager_.online_ ||
        !download.file_) {
        return;
    }
    while (download.connections() < allowance(download)) {
        if (manager_.servers_.count(serverOf(download)) >= manager_.config_.connectionsPerServer) {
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

void DownloadJob::startTransfer(Download& download, std::int64_t key, bool isProbe, TransferRequest request) {
    const std::int64_t token = manager_.nextToken_++;
    // The key rides along so that an event finds its transfer without a walk; the token still decides whether the
    // transfer filed there is the one reporting.
    auto transfer = manager_.transport_->start(
        request, [life = manager_.weakLifetime(), id = download.id(), token, key](TransferEvent event) {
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
            if (const auto* error = std::get_if<FileError>(&result)) {
                job.dropTransfer(*found, 0);
                job.fail(*found, "Couldn't create the file: " + error->description(), false);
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

// Transient failures with their retries, HTTP refusals, and final failures.
namespace RillvaneEngine {

using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;
using Wait = RillvaneCore::DownloadState::Wait;

namespace {

// A server-given wait longer than this would park a download, holding its slot and keeping the machine awake.
constexpr double longestRetryAfter = 3600;

// What a refusal leads to: the one place where statuses are classified.
struct Verdict {
    enum class Kind { fail, linkExpired, changed, retry };
    Kind kind;
    std::string message;     // for fail and retry
    bool overloaded = false; // for retry: halve the connection cap first
};

Verdict judge(int status, bool probing) {
    const std::string code = std::to_string(status);
    switch (status) {
    case 401:
    case 403:
        return probing ? Verdict{Verdict::Kind::fail, "The server refused to send the file (" + code + ")."}
                       : Verdict{Verdict::Kind::linkExpired, {}};
    case 404:
    case 410:
        return probing ? Verdict{Verdict::Kind::fail, "The server says the file isn't there (" + code + ")."}
                       : Verdict{Verdict::Kind::linkExpired, {}};
    case 416:
        return probing ? Verdict{Verdict::Kind::fail, "The server can't send this file (416)."}
                       : Verdict{Verdict::Kind::changed, {}};
    case 429:
    case 503:
        return Verdict{Verdict::Kind::retry, "The server is busy (" + code + ").", true};
    case 408:
    case 425:
        return Verdict{Verdict::Kind::retry, "The server is busy (" + code + ")."};
    default:
        if (status >= 500 && status <= 599) {
            return Verdict{Verdict::Kind::retry, "The server is busy (" + code + ")."};
        }
        return Verdict{Verdict::Kind::fail, "The server answered " + code + " instead of sending the file."};
    }
}

// "%.1f" without the process locale, rounded as printf rounds.
std::string oneDecimal(double seconds) {
    std::array<char, 64> text{};
    auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed, 1);
    return error == std::errc() ? std::string(text.data(), end) : std::string("0.0");
}

} // namespace

void DownloadJob::failed(Download& download, const TransferError& error, std::optional<double> retryAfter) {
    const DownloadState& state = download.record_->state;
    const bool retrying = state == DownloadState::waiting(Wait::retrying);
    if (state.which() != Case::downloading && state.which() != Case::starting && !retrying) {
        return; // a late report after a pause, a failure or going offline
    }
    if (error.lasting) {
        fail(download, error.message, false);
        return;
    }
    if (!download.retry_) {
        ++download.failures_; // connections that drop together count once
    }
    if (download.failures_ > manager_.tunables_.maxAttempts) {
        fail(download, error.message, false);
        return;
    }
    if (!download.record_->resumable) {
        halt(download);
        download.edit().pieces.clear(); // it can only start again from byte 0
    }
    if (download.transfers_.empty() && download.record_->state != DownloadState::waiting(Wait::retrying)) {
        manager_.set(download, DownloadState::waiting(Wait::retrying));
    }
    if (download.retry_) {
        return;
    }
    const double delay = retryAfter ? std::clamp(*retryAfter, 0.0, longestRetryAfter)
                                    : manager_.tunables_.backoff.delay(download.failures_, manager_.randomNumber());
    Log::downloads()([&] {
        return download.label() + " tries again in " + oneDecimal(delay) + " s (" + std::to_string(download.failures_) +
               " of " + std::to_string(manager_.tunables_.maxAttempts) + ")";
    });
    download.retry_ = manager_.scheduler_->after(delay, [life = manager_.weakLifetime(), id = download.id()] {
        auto alive = life.lock();
        if (!alive) {
            return;
        }
        Download* found = alive->manager->find(id);
        if (!found) {
            return;
        }
        found->retry_.reset();
        alive->manager->job_.retried(*found);
    });
}

void DownloadJob::retried(Download& download) {
    const DownloadRecord& record = *download.record_;
    if (record.state.which() == Case::downloading) {
        fill(download);
    } else if (record.state == DownloadState::waiting(Wait::retrying)) {
        if (record.resumable && download.file_ && !record.pieces.empty()) {
            manager_.set(download, DownloadState::downloading());
            if (download.record_->pieces.allComplete()) {
                // The last transfer failed after its final byte: nothing is left to fetch, and filling would find
                // no work and leave the download downloading for ever.
                finish(download);
            } else {
                fill(download);
            }
        } else {
            begin(download, false);
        }
    }
}

std::optional<int> DownloadJob::refusal(Download& download, Download::Active& active, int status,
                                        const TransferResponse& response, bool probing) {
    if (status == 200 || status == 206) {
        return std::nullopt;
    }
    // The response may belong to the transfer about to be dropped; what is needed of it is read first.
    const auto retryAfterValue = response["retry-after"];
    for (auto entry = download.transfers_.begin(); entry != download.transfers_.end(); ++entry) {
        if (&entry->second == &active) {
            dropTransfer(download, entry);
            break;
        }
    }

    Verdict verdict = judge(status, probing);
    switch (verdict.kind) {
    case Verdict::Kind::fail:
        fail(download, verdict.message, false);
        break;
    case Verdict::Kind::linkExpired:
        linkExpired(download);
        break;
    case Verdict::Kind::changed:
        changed(download);
        break;
    case Verdict::Kind::retry: {
        if (verdict.overloaded) {
            download.connectionCap_ = std::max(std::min(download.connectionCap_, manager_.config_.connections) / 2, 1);
        }
        // A value that reads as no wait at all leaves the delay to the back-off.
        std::optional<double> delay;
        if (retryAfterValue) {
            delay = RillvaneCore::RetryAfter::delay(*retryAfterValue, manager_.date());
            if (delay && !(*delay > 0)) {
                delay.reset();
            }
        }
        failed(download, TransferError{verdict.message}, delay);
        break;
    }
    }
    return status;
}

void DownloadJob::fail(Download& download, const std::string& message, bool discard) {
    halt(download);
    DownloadRecord& record = download.edit();
    if (discard) {
        if (record.partial) {
            manager_.files_->remove(*record.partial);
        }
        record.partial.reset();
        record.pieces.clear();
    }
    Log::downloads()([&] { return download.label() + " failed: " + message; });
    manager_.set(download, DownloadState::failed(message));
    manager_.notifier_->failed(*download.record_, message);
    manager_.pump();
}

void DownloadJob::changed(Download& download) {
    Log::downloads()([&] { return download.label() + ": the file changed on the server"; });
    fail(download, "The file changed on the server, so this download stopped.", true);
}

void DownloadJob::linkExpired(Download& download) {
    Log::downloads()([&] { return download.label() + ": the link was refused mid-download"; });
    halt(download);
    manager_.set(download, DownloadState::waiting(Wait::linkExpired));
    manager_.notifier_->linkExpired(*download.record_);
    manager_.pump();
}

} // namespace RillvaneEngine

// The last stretch: checking the digest, moving the file into place, and checksums set later.
namespace RillvaneEngine {

using RillvaneCore::Checksum;
using RillvaneCore::ChecksumResult;
using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;

namespace {

constexpr const char* missingFile = "The unfinished file went missing.";

// Stores the verdict on a download's record and logs it. The digest is compared in lower case; a differing one is
// kept exactly as the file store gave it. `subject` names what was checked in the log line, when not the download.
void recordVerdict(DownloadRecord& record, const Checksum& expected, const std::string& digest,
                   std::string_view subject = "") {
    record.checksumResult = expected.matches(digest) ? ChecksumResult::matches() : ChecksumResult::differs(digest);
    Log::downloads()([&] {
        return Download::label(record.id) + ": " + std::string(subject) +
               (record.checksumResult->isMatch() ? "matches" : "doesn't match") + " its " +
               std::string(expected.algorithm.name());
    });
}

} // namespace

void DownloadJob::finish(Download& download) {
    const DownloadRecord& record = *download.record_;
    if (!record.partial || !record.name) {
        fail(download, missingFile, false);
        return;
    }
    halt(download); // every byte synced and the file closed before anything reads it
    if (!record.checksum) {
        moveIntoPlace(download);
        return;
    }
    manager_.set(download, DownloadState::verifying());
    const Checksum expected = *download.record_->checksum;
    manager_.files_->checksum(
        *download.record_->partial, expected.algorithm,
        [life = manager_.weakLifetime(), id = download.id(), expected](Result<std::string> result) {
            if (auto alive = life.lock()) {
                alive->manager->job_.verified(id, expected, std::move(result));
            }
        });
}

void DownloadJob::verified(std::int64_t id, const Checksum& expected, Result<std::string> result) {
    Download* download = manager_.find(id);
    if (!download || download->record_->state.which() != Case::verifying) {
        return;
    }
    DownloadRecord& record = download->edit();
    if (record.checksum != expected) {
        // The user replaced or cleared the checksum meanwhile: this answer, even a failed read, is to a question
        // nobody asks any more. A new checksum is checked afresh.
        if (record.checksum) {
            finish(*download);
        } else {
            moveIntoPlace(*download);
        }
        return;
    }
    if (const auto* error = std::get_if<FileError>(&result)) {
        fail(*download, "Couldn't read the file back to check it: " + error->description(), false);
        return;
    }
    recordVerdict(download->edit(), expected, std::get<std::string>(result));
    moveIntoPlace(*download);
}

void DownloadJob::moveIntoPlace(Download& download) {
    const DownloadRecord& record = *download.record_;
    if (!record.partial || !record.name) {
        fail(download, missingFile, false);
        return;
    }
    manager_.set(download, DownloadState::finishing());
    // Moved only once the list on disk says finishing: a run killed in between then looks for the moved file instead
    // of fetching it a second time.
    manager_.whenSaved([life = manager_.weakLifetime(), id = download.id()] {
        if (auto alive = life.lock()) {
            alive->manager->job_.startMove(id);
        }
    });
}

void DownloadJob::startMove(std::int64_t id) {
    Download* download = manager_.find(id);
    if (!download || download->record().state.which() != Case::finishing) {
        return;
    }
    const DownloadRecord& current = download->record();
    if (!current.partial || !current.name) {
        fail(*download, missingFile, false);
        return;
    }
    manager_.files_->finish(
        *current.partial, *current.name, current.folder, manager_.config_.duplicateNames,
        FileOrigin{.url = current.finalURL ? *current.finalURL : current.url, .referrer = current.referrer},
        [life = manager_.weakLifetime(), id](Result<System::Url> result) {
            if (auto alive = life.lock()) {
                alive->manager->job_.moved(id, std::move(result));
            }
        });
}

void DownloadJob::moved(std::int64_t id, Result<System::Url> result) {
    Download* download = manager_.find(id);
    if (!download || download->record_->state.which() != Case::finishing) {
        return;
    }
    if (const auto* error = std::get_if<FileError>(&result)) {
        fail(*download, "Couldn't move the file into place: " + error->description(), false);
        return;
    }
    const System::Url& file = std::get<System::Url>(result);
    DownloadRecord& record = download->edit();
    record.file = file;
    record.name = file.lastPathComponent();
    record.partial.reset();
    record.partialIdentity.reset();
    record.completed = manager_.date();

    if (record.checksum && !record.checksumResult) {
        // A checksum given while the file was being moved has not been checked yet: the file is checked where it
        // now lies before the download counts as finished.
        manager_.save();
        manager_.notifyChange();
        verifyInPlace(*download);
        return;
    }
    settle(*download);
}

std::optional<System::Url> DownloadJob::movedFile(const Download& download) const {
    const DownloadRecord& record = *download.record_;
    if (!record.partial || !record.name || manager_.files_->exists(*record.partial)) {
        return std::nullopt;
    }
    // The name was kept free for it since the probe, so the move almost always took the name itself; a numbered one
    // only when something else took the name meanwhile. Files that other downloads hold are never its own.
    std::optional<System::Url> found;
    RillvaneCore::FileName::unique(*record.name, manager_.config_.duplicateNames, [&](const std::string& candidate) {
        const System::Url file = record.folder.appending(candidate);
        if (!manager_.files_->exists(file)) {
            return false;
        }
        const bool held = std::ranges::any_of(manager_.downloads_, [&](const auto& other) {
            return other.get() != &download && other->record_->file == file;
        });
        if (!held) {
            found = file;
        }
        return held;
    });
    return found;
}

void DownloadJob::adoptMoved(Download& download) {
    DownloadRecord& record = download.edit();
    Log::downloads()([&] { return download.label() + " was moved into place before the last run ended"; });
    record.name = record.file->lastPathComponent();
    record.partial.reset();
    record.partialIdentity.reset();
    record.completed = manager_.date();
    if (record.checksum && !record.checksumResult) {
        // Checked where it now lies, as a checksum given during the move would be.
        manager_.queue_.setState(download, DownloadState::finishing());
        manager_.save();
        verifyInPlace(download);
        return;
    }
    settle(download);
}

void DownloadJob::verifyInPlace(Download& download) {
    const Checksum expected = *download.record_->checksum;
    manager_.files_->checksum(
        *download.record_->file, expected.algorithm,
        [life = manager_.weakLifetime(), id = download.id(), expected](Result<std::string> result) {
            if (auto alive = life.lock()) {
                alive->manager->job_.verifiedInPlace(id, expected, std::move(result));
            }
        });
}

void DownloadJob::verifiedInPlace(std::int64_t id, const Checksum& expected, Result<std::string> result) {
    Download* download = manager_.find(id);
    if (!download || download->record_->state.which() != Case::finishing || download->record_->partial ||
        !download->record_->file) {
        return;
    }
    DownloadRecord& record = download->edit();
    if (record.checksum != expected) {
        if (record.checksum) {
            verifyInPlace(*download);
        } else {
            settle(*download);
        }
        return;
    }
    if (const auto* error = std::get_if<FileError>(&result)) {
        fail(*download, "Couldn't read the file back to check it: " + error->description(), false);
        return;
    }
    recordVerdict(download->edit(), expected, std::get<std::string>(result));
    settle(*download);
}

void DownloadJob::settle(Download& download) {
    const DownloadRecord& record = *download.record_;
    if (record.checksum && record.checksumResult && !record.checksumResult->isMatch()) {
        fail(download,
             "Its " + std::string(record.checksum->algorithm.name()) +
                 " doesn't match the one given, so it may not be the file you meant to get. It's in " +
                 record.file->deletingLastPathComponent().lastPathComponent() + "; don't open it unless you know why.",
             false);
        return;
    }
    Log::downloads()([&] { return download.label() + " finished"; });
    manager_.set(download, DownloadState::finished());
    manager_.notifier_->finished(*download.record_);
    manager_.pump();
}

void DownloadJob::checked(std::int64_t id, const Checksum& expected, Result<std::string> result) {
    Download* download = manager_.find(id);
    if (!download) {
        return;
    }
    DownloadRecord& record = download->edit();
    if (record.checksum != expected) {
        return; // a later call replaced or cleared the checksum
    }
    if (const auto* digest = std::get_if<std::string>(&result)) {
        recordVerdict(download->edit(), expected, *digest, "the finished file ");
    } else {
        Log::downloads()([&] {
            return download->label() +
                   ": couldn't read the finished file back to check it: " + std::get<FileError>(result).description();
        });
    }
    manager_.save();
    manager_.notifyChange();
}

} // namespace RillvaneEngine
