#include "RillvaneEngine/DownloadJob.h"

#include "RillvaneCore/FileName.h"
#include "RillvaneCore/WebPage.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/JobContext.h"
#include "RillvaneEngine/Log.h"
#include "RillvaneEngine/NameIndex.h"
#include "RillvaneEngine/RecordCheck.h"
#include "System/ByteCount.h"
#include "System/Paths.h"
#include "System/Unicode.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_map>

// Setting a download moving: resuming from its partial file, or probing the link and deciding from the answer its
// size, resumability, folder, name, partial file and piece plan.
namespace RillvaneEngine {

using RillvaneCore::ContentRange;
using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using RillvaneCore::Piece;
using RillvaneCore::PieceList;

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

// A folder as the user typed it, "~" and "~name" standing for home folders; absent when it names no folder.
std::optional<System::Url> folderURL(const std::string& path) {
    const std::optional<std::filesystem::path> expanded = System::Paths::expandTilde(path);
    if (!expanded || !expanded->is_absolute()) {
        return std::nullopt;
    }
    return System::Url::file(*expanded, true);
}

// What a probe's answer decides about the record, all put back together when the file it was for can't be made.
constexpr auto probeDecides = std::tuple{
    &DownloadRecord::finalURL,        &DownloadRecord::validators, &DownloadRecord::size, &DownloadRecord::resumable,
    &DownloadRecord::folder,          &DownloadRecord::rule,       &DownloadRecord::name, &DownloadRecord::partial,
    &DownloadRecord::partialIdentity, &DownloadRecord::pieces};

bool acceptsByteRanges(const TransferResponse& response) {
    auto value = response["accept-ranges"];
    return value && System::Unicode::lower(*value).find("bytes") != std::string::npos;
}

} // namespace

DownloadJob::DownloadJob(Download& download)
    : download_(download), stepLife_(std::make_shared<DownloadJob*>(this)),
      self_(std::make_shared<DownloadJob*>(this)) {}

DownloadJob::~DownloadJob() = default;

const DownloadRecord& DownloadJob::record() const {
    return download_.record();
}

std::string DownloadJob::label() const {
    return download_.label();
}

bool DownloadJob::holdsAnything() const {
    return download_.openFile() || !ledger_.transfers().empty() || retryPending();
}

System::Url DownloadJob::partialFile(const System::Url& folder, const std::string& name) {
    return folder.appending(name + "." + std::string(Download::partialExtension));
}

bool DownloadJob::ownsPartial(const DownloadRecord& record) {
    return RecordCheck::ownsPartial(record);
}

bool DownloadJob::fitToFile(PieceFile& file) {
    std::optional<std::int64_t> length;
    try {
        length = file.length();
    } catch (const FileError&) {
        return false;
    }
    if (!length) {
        return true; // the store can't tell: the list is taken as it stands
    }
    const std::int64_t size = *download_.record().size;
    if (*length > size) {
        // Bytes past the end (appended by hand, or left by another version) would be finished as part of the file.
        try {
            file.setLength(size);
        } catch (const FileError&) {
            return false;
        }
        Log::downloads()([&] {
            return label() + ": its unfinished file held " + std::to_string(*length) +
                   " bytes, more than the download's " + std::to_string(size) + ", and is cut back";
        });
        length = size;
    }
    // A file cut short (a file system rolled back after a crash, or truncated by hand) no longer holds every byte the
    // list counts: the pieces keep only what lies inside it, and the rest is fetched again.
    std::int64_t lost = 0;
    for (const Piece& piece : download_.record().pieces) {
        lost += piece.done - std::clamp<std::int64_t>(*length - piece.start, 0, piece.done);
    }
    if (lost == 0) {
        return true;
    }
    for (Piece& piece : download_.edit().pieces) {
        piece.done = std::clamp<std::int64_t>(*length - piece.start, 0, piece.done);
    }
    Log::downloads()([&] {
        return label() + ": its unfinished file holds " + std::to_string(*length) +
               " bytes, fewer than the list counts, so " + std::to_string(lost) + " bytes are fetched again";
    });
    return true;
}

std::int64_t DownloadJob::claimedSpace() const {
    const System::Url& folder = download_.record().folder;
    const auto volume = context().files().volume(folder);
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
            found->second = context().files().volume(other);
        }
        return found->second == volume;
    };
    __int128 claimed = 0;
    // Only a download that takes a slot claims space: a walk of those few, however long the queue.
    for (const Download* other : context().active()) {
        const DownloadRecord& record = other->record();
        if (other == &download_ || !record.state.claimsSpace(other->job().admitted()) || !record.size ||
            !sameVolume(record.folder)) {
            continue;
        }
        claimed += std::max<std::int64_t>(*record.size - other->job().ledger().liveBytes(), 0);
    }
    return static_cast<std::int64_t>(std::min<__int128>(claimed, std::numeric_limits<std::int64_t>::max()));
}

void DownloadJob::begin(bool fresh) {
    DownloadRecord& record = download_.edit();
    resetForStart(record, fresh);
    if (record.partial && !ownsPartial(record)) {
        // A hand-edited list may name any file of the folder: one not named as this program names its partial files
        // is neither written into nor removed.
        Log::downloads()(
            [&] { return label() + ": its unfinished file isn't one this program named, so it's left alone"; });
        record.partial.reset();
        record.partialIdentity.reset();
        record.pieces.clear();
    }
    if (resumeFromPartial(record)) {
        return;
    }
    probe();
}

void DownloadJob::resetForStart(const DownloadRecord& record, bool fresh) {
    if (fresh) {
        failures_ = 0;
        furthest_ = 0;
        reached_ = 0;
        // A cap of 0 or less from a rule would leave no connection at all: one is the least.
        auto cap = context().config().rules.connections(record.url.host());
        connectionCap_ = cap ? static_cast<int>(std::clamp<std::int64_t>(*cap, 1, noCap)) : noCap;
        trial_.restart(context().tunables().startingConnections, connectionCap_);
        refetched_ = false;
    }
    meter_ = RillvaneCore::SpeedMeter();
    lastLive_.reset();
    trustedSaved_ = false;
}

bool DownloadJob::resumeFromPartial(const DownloadRecord& record) {
    if (!record.resumable || !record.size || !coversExactly(record.pieces, *record.size) || !record.partial ||
        !context().files().exists(*record.partial)) {
        return false;
    }
    std::shared_ptr<PieceFile> file;
    try {
        file = context().files().reopen(*record.partial, record.partialIdentity);
    } catch (const FileError& error) {
        if (error.replaced()) {
            leaveReplacedPartial();
        } else if (!error.missing()) {
            // The file is there but unusable (too many open files, no permission): starting over would throw away
            // every byte of it, so the download fails and the file stays.
            fail("Couldn't open the unfinished file: " + error.description(), false);
            return true;
        }
    }
    if (file && !fitToFile(*file)) {
        file->close(); // its length can't be told or set: every byte is fetched again
        file.reset();
    }
    if (!file) {
        return false;
    }
    const DownloadRecord& fitted = download_.record();
    trustedSaved_ = fitted.doneBytes() > 0;
    Log::downloads()([&] {
        return label() + " picks up at " + std::to_string(fitted.doneBytes()) + " of " + std::to_string(*fitted.size) +
               " bytes";
    });
    context().holdFile(download_, std::move(file));
    transferOrFinish();
    return true;
}

void DownloadJob::leaveReplacedPartial() {
    // Its bytes are gone with the file it was: the download starts over under a name of its own, and the file now in
    // that place is someone else's, neither written into nor removed.
    Log::downloads()([&] {
        return label() + ": another file is where its unfinished file was, so it starts over from byte 0 and leaves "
                         "that file alone";
    });
    DownloadRecord& abandoned = download_.edit();
    abandoned.partial.reset();
    abandoned.partialIdentity.reset();
    abandoned.pieces.clear();
}

void DownloadJob::enter(JobWaits::Wait wait, std::optional<DownloadState> state) {
    const Step step = JobWaits::stepOf(wait);
    if constexpr (JobSteps::checked) {
        if (!JobSteps::mayMove(this->step(), step)) {
            JobSteps::refuseMove(this->step(), step);
        }
    }
    previousStep_ = this->step();
    // The old wait goes first, cancelling its timer; a callback of the old step then finds no life to lock.
    wait_ = std::move(wait);
    stepLife_ = std::make_shared<DownloadJob*>(this);
    if (state) {
        context().transition(download_, std::move(*state));
    }
    if constexpr (JobSteps::checked) {
        // A step entered without a state change waits for the caller's next one (halting before a pause, say).
        if (state && this->step() == step && !JobSteps::fits(step, download_.record().state)) {
            JobSteps::refuseState(step, download_.record().state);
        }
    }
}

void DownloadJob::transferOrFinish() {
    enter(JobWaits::Transferring{}, DownloadState::downloading());
    if (download_.record().pieces.allComplete()) {
        finish();
    } else {
        fill();
    }
}

void DownloadJob::probe() {
    // Read again: the steps before may have changed the record.
    DownloadRecord& starting = download_.edit();
    if (starting.partial) {
        context().files().remove(*starting.partial, starting.partialIdentity);
    }
    starting.pieces.clear();
    starting.partial.reset();
    starting.partialIdentity.reset();
    starting.opensWebPage.reset();
    // The probe is a connection like any other: a server that already has all the connections it may have keeps
    // it waiting, and the first connection freed there sends it.
    if (!serverHasRoom()) {
        enter(JobWaits::AwaitingServer{}, DownloadState::starting());
        Log::transfers()([&] { return label() + " waits for a free connection to its server"; });
        return;
    }
    enter(JobWaits::Probing{}, DownloadState::starting());
    startProbe();
}

void DownloadJob::startProbe() {
    const DownloadRecord& current = download_.record();
    startTransfer(0, true,
                  TransferRequest{.url = current.url,
                                  .from = 0,
                                  .to = std::nullopt,
                                  .ifRange = std::nullopt,
                                  .referrer = current.referrer,
                                  .label = label() + ", probe"});
}

void DownloadJob::probeAnswered(PieceLedger::RunningTransfer& running, TransferResponse response) {
    // An empty file answers a request from byte 0 with "416, bytes */0": it goes on as an empty 200.
    if (response.status == 416) {
        auto range = response["content-range"];
        if (range && ContentRange::unsatisfiedTotal(*range) == 0) {
            response.status = 200;
            response.setHeader("content-length", "0");
            response.removeHeader("content-range");
        }
    }
    if (refusal(running, response.status, response, true)) {
        return;
    }

    DownloadRecord work = download_.record();
    work.finalURL = response.url;
    auto validators = response.validators();
    work.validators = validators.isEmpty() ? std::nullopt : std::optional(validators);
    if (!learnSize(work, response)) {
        ledger_.drop(0);
        fail("The server sent a part of the file that wasn't asked for.", false);
        return;
    }

    const auto disposition = response["content-disposition"];
    const auto contentType = response["content-type"];
    const std::string provisional = RillvaneCore::FileName::suggested(disposition, response.url, std::nullopt);
    if (RillvaneCore::WebPage::isLikely(contentType, provisional, work.size)) {
        ledger_.drop(0);
        download_.edit().opensWebPage = true;
        fail("This link opens a web page, not a file. It may need you to sign in, or to start the "
             "download on that page, in your browser.",
             false);
        return;
    }
    const std::string suggested =
        RillvaneCore::FileName::suggested(disposition, response.url, contentType, context().types());
    if (work.autoFolder == true && !work.name && !pickRuleFolder(work, suggested, response.url)) {
        return;
    }
    work.name = partialName(work, suggested);
    namePartial(std::move(work), running.token, response.status);
}

bool DownloadJob::learnSize(DownloadRecord& work, const TransferResponse& response) {
    if (response.isEncoded()) {
        // The bytes that arrive are not the file's bytes: no size, no ranges.
        work.size.reset();
        work.resumable = false;
    } else if (response.status == 206) {
        auto range = response.contentRange();
        if (!range || range->first != 0) {
            return false;
        }
        work.size = range->total;
        work.resumable = range->total.has_value();
    } else {
        const auto length = response.fileLength();
        work.size = length;
        work.resumable = length.has_value() && acceptsByteRanges(response);
    }
    return true;
}

bool DownloadJob::pickRuleFolder(DownloadRecord& work, const std::string& suggested, const System::Url& answered) {
    const auto& host = answered.host() ? answered.host() : work.url.host();
    auto rule = context().config().rules.folderRule(suggested, host);
    if (!rule || !rule->folder) {
        return true;
    }
    const std::optional<System::Url> folder = folderURL(*rule->folder);
    if (!folder) {
        // Settings refuse such a folder; one edited in by hand must not land in the working folder.
        ledger_.drop(0);
        download_.edit().size = work.size;
        fail("The folder of the rule for this file, \u201c" + *rule->folder +
                 "\u201d, is no full path on this computer. Choose its folder again in Settings.",
             false);
        return false;
    }
    work.folder = *folder;
    work.rule = rule->id;
    Log::downloads()([&] { return label() + ": a rule picks its folder"; });
    return true;
}

std::string DownloadJob::partialName(const DownloadRecord& work, const std::string& suggested) const {
    if (!work.name) {
        return uniqueName(suggested, work.folder);
    }
    // A kept name whose partial file someone else now holds (another download took the name while this one had no
    // file) must not be created afresh: that would empty the other download's file.
    const System::Url kept = partialFile(work.folder, *work.name);
    const bool held = context().names().holdsPartial(download_, kept) || context().files().exists(kept);
    return held ? uniqueName(*work.name, work.folder) : *work.name;
}

void DownloadJob::namePartial(DownloadRecord work, std::int64_t token, int status) {
    // The list names the partial file before the file is made: a kill between the two leaves a name without a file,
    // which the next start clears, never a file no download knows of. The answer's body waits meanwhile.
    work.partial = partialFile(work.folder, *work.name);
    work.pieces.clear();
    DownloadRecord before = download_.replace(std::move(work));
    enter(JobWaits::MakingPartial{.token = token, .status = status, .before = std::move(before)});
    context().save();
    context().whenSaved([step = thisStep()] {
        if (auto job = step.lock()) {
            (*job)->partialSaved();
        }
    });
    checkSpace();
}

JobWaits::MakingPartial* DownloadJob::partialWait() {
    // The step's life says the job is still in it; the probe may still have ended meanwhile.
    auto* wait = waiting<JobWaits::MakingPartial>();
    return wait && ledger_.awaits(0, wait->token) ? wait : nullptr;
}

bool DownloadJob::admitted() const {
    const auto* wait = waiting<JobWaits::MakingPartial>();
    return wait && wait->spaceChecked;
}

void DownloadJob::checkSpace() {
    if (!record().size) {
        std::get<JobWaits::MakingPartial>(wait_).spaceChecked = true;
        return;
    }
    context().files().availableSpace(record().folder, [step = thisStep()](std::optional<std::int64_t> space) {
        if (auto job = step.lock()) {
            (*job)->spaceAnswered(space);
        }
    });
}

void DownloadJob::spaceAnswered(std::optional<std::int64_t> space) {
    JobWaits::MakingPartial* wait = partialWait();
    if (!wait) {
        return;
    }
    const auto size = record().size;
    if (space && size) {
        // The downloads running into the same volume will still take what they have not written yet.
        const std::int64_t claimed = claimedSpace();
        const std::int64_t unclaimed = std::max<std::int64_t>(*space - claimed, 0);
        if (unclaimed < *size) {
            if (claimed > 0) {
                Log::downloads()([&] {
                    return label() + ": " + std::to_string(claimed) + " of the " + std::to_string(*space) +
                           " free bytes are claimed by the downloads running there";
                });
            }
            abandonPartial("Not enough space: it needs " + System::ByteCount::file(*size) + ", and there's " +
                           System::ByteCount::file(unclaimed) + " free.");
            return;
        }
    }
    wait->spaceChecked = true;
    partialReady();
}

void DownloadJob::partialSaved() {
    if (JobWaits::MakingPartial* wait = partialWait()) {
        wait->saved = true;
        partialReady();
    }
}

void DownloadJob::partialReady() {
    const JobWaits::MakingPartial* wait = partialWait();
    if (!wait || !wait->saved || !wait->spaceChecked) {
        return;
    }
    createPartialFile(record().size, &DownloadJob::partialCreated);
}

void DownloadJob::createPartialFile(std::optional<std::int64_t> size, FileMade made) {
    context().files().create(*record().partial, size,
                             [step = thisStep(), made](Result<std::shared_ptr<PieceFile>> result) {
                                 if (auto job = step.lock()) {
                                     ((*job)->*made)(std::move(result));
                                 } else if (auto* file = std::get_if<std::shared_ptr<PieceFile>>(&result)) {
                                     // Nobody writes into it any more; a removal asked meanwhile deletes it after this.
                                     (*file)->close();
                                 }
                             });
}

void DownloadJob::partialCreated(Result<std::shared_ptr<PieceFile>> result) {
    const bool waits = partialWait() != nullptr;
    if (const auto* error = std::get_if<FileFailure>(&result)) {
        if (waits) {
            abandonPartial("Couldn't create the file: " + error->description);
        }
        return;
    }
    auto file = std::get<std::shared_ptr<PieceFile>>(std::move(result));
    if (!waits) {
        file->close();
        return;
    }
    partialMade(file);
}

void DownloadJob::abandonPartial(const std::string& message) {
    // What the answer taught is dropped with the file it was for: the next attempt decides afresh. The size stays,
    // the server's own word on the file, which the failure's sentence may name and the list shows.
    const DownloadRecord& before = std::get<JobWaits::MakingPartial>(wait_).before;
    DownloadRecord& record = download_.edit();
    const auto size = record.size;
    std::apply([&](auto... field) { ((record.*field = before.*field), ...); }, probeDecides);
    record.size = size;
    ledger_.drop(0);
    fail(message, false);
}

void DownloadJob::partialMade(const std::shared_ptr<PieceFile>& file) {
    const int status = std::get<JobWaits::MakingPartial>(wait_).status;
    // The store takes the next free name when something took this one after it was chosen.
    download_.edit().partial = file->url();
    ledger_.plan(std::min(context().config().connections, connectionCap_), context().tunables().minimumPiece);
    const DownloadRecord& record = download_.record();
    context().holdFile(download_, file);
    ledger_.accept(0, file, 0, record.pieces.front().end);

    Log::downloads()([&] {
        std::string plan;
        if (!record.resumable) {
            plan = "one connection, the server doesn't send parts";
        } else if (record.pieces.size() == 1) {
            plan = "in one piece";
        } else {
            plan = "in " + std::to_string(record.pieces.size()) + " pieces";
        }
        return label() + ": " + std::to_string(status) + ", " +
               (record.size ? std::to_string(*record.size) + " bytes" : std::string("size unknown")) + ", " + plan;
    });
    enter(JobWaits::Transferring{}, DownloadState::downloading());
    fill();
}

std::string DownloadJob::uniqueName(const std::string& name, const System::Url& folder) const {
    // What the other downloads hold is looked up in the name index (the list's own, kept as records change), the
    // disk only after: a candidate costs a few lookups and two file checks, however long the queue.
    NameIndex& names = context().names();
    return RillvaneCore::FileName::unique(name, context().config().duplicateNames, [&](const std::string& candidate) {
        const System::Url partial = partialFile(folder, candidate);
        return names.holdsName(download_, folder, candidate) || names.holdsPartial(download_, partial) ||
               context().files().exists(folder.appending(candidate)) || context().files().exists(partial);
    });
}

} // namespace RillvaneEngine
