#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/JobContext.h"
#include "RillvaneEngine/Log.h"

#include <algorithm>
#include <string_view>

// The last stretch: checking the digest, moving the file into place, and checksums set later.
namespace RillvaneEngine {

using RillvaneCore::Checksum;
using RillvaneCore::ChecksumResult;
using RillvaneCore::DownloadRecord;
using RillvaneCore::DownloadState;
using Case = RillvaneCore::DownloadState::Case;

namespace {

constexpr const char* missingFile = "The unfinished file went missing.";

// What a download whose file in place doesn't match its checksum says.
std::string mismatch(const DownloadRecord& record) {
    return "Its " + std::string(record.checksum->algorithm.name()) +
           " doesn't match the one given, so it may not be the file you meant to get. It's in " +
           record.file->deletingLastPathComponent().lastPathComponent() + "; don't open it unless you know why.";
}

// The file is in its final place and nothing more is fetched: finished, or failed after the move.
bool wholeFile(const DownloadRecord& record) {
    const Case state = record.state.which();
    return record.file && !record.partial && (state == Case::finished || state == Case::failed);
}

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

void DownloadJob::finish() {
    const DownloadRecord& record = download_.record();
    if (!record.partial || !record.name) {
        fail(missingFile, false);
        return;
    }
    halt(); // every byte synced and the file closed before anything reads it
    // Read again: halting changes the record, which may leave it a new object.
    if (!download_.record().checksum) {
        moveIntoPlace();
        return;
    }
    enter(JobWaits::Verifying{}, DownloadState::verifying());
    verify(Check::partial);
}

void DownloadJob::verify(Check check) {
    const DownloadRecord& record = download_.record();
    const Checksum expected = *record.checksum;
    // The checks before the end answer their step; a finished file's belongs to no step.
    context().files().checksum(
        check == Check::partial ? *record.partial : *record.file, expected.algorithm,
        [life = check == Check::finished ? weak() : thisStep(), check, expected](Result<std::string> result) {
            if (auto job = life.lock()) {
                (*job)->verified(check, expected, std::move(result));
            }
        });
}

void DownloadJob::verified(Check check, const Checksum& expected, Result<std::string> result) {
    if (check == Check::finished && !wholeFile(download_.record())) {
        return; // resumed meanwhile: the answer is about a file being replaced
    }
    const DownloadRecord& record = download_.edit();
    if (record.checksum != expected) {
        // The user replaced or cleared the checksum meanwhile: this answer, even a failed read, is to a question
        // nobody asks any more. A new checksum is checked afresh (a finished file's by the call that set it).
        if (check == Check::partial) {
            record.checksum ? finish() : moveIntoPlace();
        } else if (check == Check::inPlace) {
            record.checksum ? verify(Check::inPlace) : settle();
        }
        return;
    }
    const auto* error = std::get_if<FileFailure>(&result);
    if (error && check == Check::partial && error->kind == FileFailure::Kind::replaced) {
        startOverElsewhere();
        return;
    }
    if (error && check != Check::finished) {
        fail("Couldn't read the file back to check it: " + error->description, false);
        return;
    }
    if (error) {
        Log::downloads()(
            [&] { return label() + ": couldn't read the finished file back to check it: " + error->description; });
    } else {
        recordVerdict(download_.edit(), expected, std::get<std::string>(result),
                      check == Check::finished ? "the finished file " : "");
    }
    switch (check) {
    case Check::partial:
        if (!download_.record().checksumResult->isMatch() && trustedSaved_ && !refetched_) {
            refetch();
        } else {
            moveIntoPlace();
        }
        break;
    case Check::inPlace:
        settle();
        break;
    case Check::finished: {
        const DownloadRecord& checked = download_.record();
        const bool matches = checked.checksumResult && checked.checksumResult->isMatch();
        if (!matches && checked.state.which() == Case::finished && checked.checksumResult) {
            fail(mismatch(checked), false); // as the same checksum given at the start would have
        } else if (matches && checked.state.which() == Case::failed) {
            enter(JobWaits::Idle{}, DownloadState::finished());
        } else {
            context().save();
            context().notifyChange();
        }
        break;
    }
    }
}

bool DownloadJob::checkFinished(bool failedItsCheck) {
    const DownloadRecord& record = download_.record();
    if (!wholeFile(record) || (record.state.which() == Case::failed && !failedItsCheck)) {
        return false;
    }
    if (!record.checksum) {
        if (record.state.which() == Case::failed) {
            Log::downloads()([&] { return label() + " has no checksum to fail any more, so it is finished"; });
            enter(JobWaits::Idle{}, DownloadState::finished());
        }
        return false;
    }
    verify(Check::finished);
    return true;
}

void DownloadJob::refetch() {
    Log::downloads()([&] {
        return label() + ": its " + std::string(download_.record().checksum->algorithm.name()) +
               " doesn't match after it resumed from saved bytes, so the whole file is fetched again";
    });
    refetched_ = true;
    DownloadRecord& record = download_.edit();
    record.checksumResult.reset();
    // Without pieces the start goes the probe's way, which removes the partial file.
    record.pieces.clear();
    begin(false);
}

void DownloadJob::startOverElsewhere() {
    leaveReplacedPartial();
    download_.edit().checksumResult.reset();
    begin(false);
}

void DownloadJob::moveIntoPlace() {
    const DownloadRecord& record = download_.record();
    if (!record.partial || !record.name) {
        fail(missingFile, false);
        return;
    }
    enter(JobWaits::Moving{}, DownloadState::finishing());
    // Moved only once the list on disk says finishing: a run killed in between then looks for the moved file instead
    // of fetching it a second time.
    context().whenSaved([step = thisStep()] {
        if (auto job = step.lock()) {
            (*job)->startMove();
        }
    });
}

void DownloadJob::startMove() {
    const DownloadRecord& current = record();
    if (!current.partial || !current.name) {
        fail(missingFile, false);
        return;
    }
    context().files().finish(
        *current.partial, *current.name, current.folder, context().config().duplicateNames,
        FileOrigin{.url = current.finalURL ? *current.finalURL : current.url, .referrer = current.referrer},
        [step = thisStep()](Result<System::Url> result) {
            if (auto job = step.lock()) {
                (*job)->moved(std::move(result));
            }
        });
}

void DownloadJob::moved(Result<System::Url> result) {
    if (const auto* error = std::get_if<FileFailure>(&result)) {
        if (error->kind == FileFailure::Kind::replaced) {
            startOverElsewhere();
            return;
        }
        fail("Couldn't move the file into place: " + error->description, false);
        return;
    }
    const System::Url& file = std::get<System::Url>(result);
    DownloadRecord& record = download_.edit();
    record.file = file;
    record.name = file.lastPathComponent();
    record.partial.reset();
    record.partialIdentity.reset();
    record.completed = context().date();

    if (record.checksum && !record.checksumResult) {
        // A checksum given while the file was being moved has not been checked yet: the file is checked where it
        // now lies before the download counts as finished.
        enter(JobWaits::VerifyingInPlace{});
        context().save();
        context().notifyChange();
        verify(Check::inPlace);
        return;
    }
    settle();
}

std::optional<System::Url> DownloadJob::movedFile(const std::function<bool(const System::Url&)>& held) const {
    const DownloadRecord& record = download_.record();
    if (!record.partial || !record.name || context().files().exists(*record.partial)) {
        return std::nullopt;
    }
    // The name was kept free for it since the probe, so the move almost always took the name itself; a numbered one
    // only when something else took the name meanwhile. Files that other downloads hold are never its own.
    std::optional<System::Url> found;
    RillvaneCore::FileName::unique(*record.name, context().config().duplicateNames, [&](const std::string& candidate) {
        const System::Url file = record.folder.appending(candidate);
        if (!context().files().exists(file)) {
            return false;
        }
        const bool taken = held(file);
        if (!taken) {
            found = file;
        }
        return taken;
    });
    return found;
}

void DownloadJob::adoptMoved() {
    DownloadRecord& record = download_.edit();
    Log::downloads()([&] { return label() + " was moved into place before the last run ended"; });
    record.name = record.file->lastPathComponent();
    record.partial.reset();
    record.partialIdentity.reset();
    record.completed = context().date();
    if (record.checksum) {
        // Checked where it now lies, as a checksum given during the move would be, even with a verdict saved: the
        // file found under its name is not known to be the one that verdict was about.
        record.checksumResult.reset();
        enter(JobWaits::VerifyingInPlace{}, DownloadState::finishing());
        context().save();
        verify(Check::inPlace);
        return;
    }
    settle();
}

void DownloadJob::settle() {
    const DownloadRecord& record = download_.record();
    if (record.checksum && record.checksumResult && !record.checksumResult->isMatch()) {
        fail(mismatch(record), false);
        return;
    }
    Log::downloads()([&] { return label() + " finished"; });
    enter(JobWaits::Settling{}, DownloadState::finished());
    // Told once the list on disk says finished, so that a kill after the notice never finds it unfinished.
    context().whenSaved([life = weak(), step = thisStep()] {
        if (auto job = life.lock()) {
            (*job)->notifyFinished(!step.expired());
        }
    });
    context().pump();
}

void DownloadJob::notifyFinished(bool settling) {
    if (settling) {
        enter(JobWaits::Idle{});
    }
    if (download_.record().state.which() == Case::finished) {
        context().notifier().finished(download_.record());
    }
}

} // namespace RillvaneEngine
