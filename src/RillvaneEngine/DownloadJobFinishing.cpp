#include "RillvaneCore/FileName.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/DownloadManager.h"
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
    // Read again: halting changes the record, which may leave it a new object.
    if (!download.record_->checksum) {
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
    if (const auto* error = std::get_if<FileFailure>(&result)) {
        fail(*download, "Couldn't read the file back to check it: " + error->description, false);
        return;
    }
    recordVerdict(download->edit(), expected, std::get<std::string>(result));
    if (!download->record_->checksumResult->isMatch() && download->trustedSaved_ && !download->refetched_) {
        refetch(*download);
        return;
    }
    moveIntoPlace(*download);
}

void DownloadJob::refetch(Download& download) {
    Log::downloads()([&] {
        return download.label() + ": its " + std::string(download.record_->checksum->algorithm.name()) +
               " doesn't match after it resumed from saved bytes, so the whole file is fetched again";
    });
    download.refetched_ = true;
    DownloadRecord& record = download.edit();
    record.checksumResult.reset();
    // Without pieces the start goes the probe's way, which removes the partial file.
    record.pieces.clear();
    begin(download, false);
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
    if (const auto* error = std::get_if<FileFailure>(&result)) {
        fail(*download, "Couldn't move the file into place: " + error->description, false);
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
    if (const auto* error = std::get_if<FileFailure>(&result)) {
        fail(*download, "Couldn't read the file back to check it: " + error->description, false);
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
                   ": couldn't read the finished file back to check it: " + std::get<FileFailure>(result).description;
        });
    }
    manager_.save();
    manager_.notifyChange();
}

} // namespace RillvaneEngine
