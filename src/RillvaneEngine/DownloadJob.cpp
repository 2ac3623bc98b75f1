#include "RillvaneEngine/DownloadJob.h"

#include "RillvaneCore/FileName.h"
#include "RillvaneCore/Planner.h"
#include "RillvaneCore/WebPage.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"
#include "System/ByteCount.h"
#include "System/Paths.h"
#include "System/Unicode.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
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

bool DownloadJob::ownsPartial(const DownloadRecord& record) {
    if (!record.partial) {
        return false;
    }
    const std::string file = record.partial->lastPathComponent();
    const std::string suffix = "." + std::string(DownloadManager::partialExtension);
    if (file.size() <= suffix.size() || !file.ends_with(suffix)) {
        return false;
    }
    // The store numbers the name the way new files are numbered when something took it just before the file was made.
    const std::string stem = file.substr(0, file.size() - suffix.size());
    // Without a name (a damaged record) the form alone can be checked; finishing then refuses it.
    return partialFile(record.folder, stem) == *record.partial &&
           (!record.name ||
            RillvaneCore::FileName::isCopyOf(stem, *record.name, RillvaneCore::DuplicateNaming::defaultValue()));
}

bool DownloadJob::fitToFile(Download& download, PieceFile& file) {
    std::optional<std::int64_t> length;
    try {
        length = file.length();
    } catch (const FileError&) {
        return false;
    }
    if (!length) {
        return true; // the store can't tell: the list is taken as it stands
    }
    const std::int64_t size = *download.record_->size;
    if (*length > size) {
        // Bytes past the end (appended by hand, or left by another version) would be finished as part of the file.
        try {
            file.setLength(size);
        } catch (const FileError&) {
            return false;
        }
        Log::downloads()([&] {
            return download.label() + ": its unfinished file held " + std::to_string(*length) +
                   " bytes, more than the download's " + std::to_string(size) + ", and is cut back";
        });
        length = size;
    }
    // A file cut short (a file system rolled back after a crash, or truncated by hand) no longer holds every byte the
    // list counts: the pieces keep only what lies inside it, and the rest is fetched again.
    std::int64_t lost = 0;
    for (const Piece& piece : download.record_->pieces) {
        lost += piece.done - std::clamp<std::int64_t>(*length - piece.start, 0, piece.done);
    }
    if (lost == 0) {
        return true;
    }
    for (Piece& piece : download.edit().pieces) {
        piece.done = std::clamp<std::int64_t>(*length - piece.start, 0, piece.done);
    }
    Log::downloads()([&] {
        return download.label() + ": its unfinished file holds " + std::to_string(*length) +
               " bytes, fewer than the list counts, so " + std::to_string(lost) + " bytes are fetched again";
    });
    return true;
}

std::int64_t DownloadJob::claimedSpace(const Download& asking) {
    const System::Url& folder = asking.record_->folder;
    const auto volume = manager_.files_->volume(folder);
    std::unordered_map<std::string, std::optional<std::uint64_t>> volumes; // asked once per folder
    auto sameVolume = [&](const System::Url& other) {
        if (other == folder) {
            return true;
        }
        if (!volume) {
            return false;
        }
        auto [found, added] = volumes.try_emplace(other.absoluteString());
        if (added) {
            found->second = manager_.files_->volume(other);
        }
        return found->second == volume;
    };
    __int128 claimed = 0;
    for (const Download* other : manager_.queue_.naming()) {
        const DownloadRecord& record = *other->record_;
        const DownloadState& state = record.state;
        const bool claims = state.which() == Case::downloading ||
                            state == DownloadState::waiting(DownloadState::Wait::retrying) ||
                            (state.which() == Case::starting && other->admitted_);
        if (other == &asking || !claims || !record.size || !sameVolume(record.folder)) {
            continue;
        }
        claimed += std::max<std::int64_t>(*record.size - DownloadManager::liveBytes(*other), 0);
    }
    return static_cast<std::int64_t>(std::min<__int128>(claimed, std::numeric_limits<std::int64_t>::max()));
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
        download.refetched_ = false;
    }
    download.meter_ = RillvaneCore::SpeedMeter();
    download.lastLive_.reset();
    download.admitted_ = false;
    download.trustedSaved_ = false;

    if (record.partial && !ownsPartial(record)) {
        // A hand-edited list may name any file of the folder: one not named as this program names its partial files
        // is neither written into nor removed.
        Log::downloads()([&] {
            return download.label() + ": its unfinished file isn't one this program named, so it's left alone";
        });
        record.partial.reset();
        record.partialIdentity.reset();
        record.pieces.clear();
    }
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
        if (file && !fitToFile(download, *file)) {
            file->close(); // its length can't be told or set: every byte is fetched again
            file.reset();
        }
        if (file) {
            const DownloadRecord& fitted = *download.record_;
            download.trustedSaved_ = fitted.doneBytes() > 0;
            Log::downloads()([&] {
                return download.label() + " picks up at " + std::to_string(fitted.doneBytes()) + " of " +
                       std::to_string(*fitted.size) + " bytes";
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

    // Read again: the steps above may have changed the record.
    DownloadRecord& starting = download.edit();
    if (starting.partial) {
        manager_.files_->remove(*starting.partial);
    }
    starting.pieces.clear();
    starting.partial.reset();
    starting.partialIdentity.reset();
    starting.opensWebPage.reset();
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
        if (space && size) {
            // The downloads running into the same volume will still take what they have not written yet.
            const std::int64_t claimed = job.claimedSpace(*found);
            const std::int64_t unclaimed = std::max<std::int64_t>(*space - claimed, 0);
            if (unclaimed < *size) {
                if (claimed > 0) {
                    Log::downloads()([&] {
                        return found->label() + ": " + std::to_string(claimed) + " of the " + std::to_string(*space) +
                               " free bytes are claimed by the downloads running there";
                    });
                }
                job.abandonPartial(*found, wait->step,
                                   "Not enough space: it needs " + System::ByteCount::file(*size) + ", and there's " +
                                       System::ByteCount::file(unclaimed) + " free.");
                return;
            }
        }
        found->admitted_ = true;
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
                                if (const auto* error = std::get_if<FileFailure>(&result)) {
                                    if (found) {
                                        job.abandonPartial(*found, step,
                                                           "Couldn't create the file: " + error->description);
                                    }
                                    return;
                                }
                                auto file = std::get<std::shared_ptr<PieceFile>>(std::move(result));
                                if (!found) {
                                    // Nobody writes into it any more; a removal asked meanwhile deletes it after this.
                                    file->close();
                                    return;
                                }
                                job.partialMade(*found, step, file);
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

void DownloadJob::partialMade(Download& download, const PartialStep& step, const std::shared_ptr<PieceFile>& file) {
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
