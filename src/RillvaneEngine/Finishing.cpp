#include "RillvaneCore/FileName.h"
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

void DownloadManager::finish(Download& download) {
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
    set(download, DownloadState::verifying());
    const Checksum expected = *download.record_->checksum;
    files_->checksum(*download.record_->partial, expected.algorithm,
                     [life = weakLifetime(), id = download.id(), expected](Result<std::string> result) {
                         if (auto alive = life.lock()) {
                             alive->manager->verified(id, expected, std::move(result));
                         }
                     });
}

void DownloadManager::verified(std::int64_t id, const Checksum& expected, Result<std::string> result) {
    Download* download = find(id);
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

void DownloadManager::moveIntoPlace(Download& download) {
    const DownloadRecord& record = *download.record_;
    if (!record.partial || !record.name) {
        fail(download, missingFile, false);
        return;
    }
    set(download, DownloadState::finishing());
    // Moved only once the list on disk says finishing: a run killed in between then looks for the moved file instead
    // of fetching it a second time.
    whenSaved([life = weakLifetime(), id = download.id()] {
        if (auto alive = life.lock()) {
            alive->manager->startMove(id);
        }
    });
}

void DownloadManager::startMove(std::int64_t id) {
    Download* download = find(id);
    if (!download || download->record().state.which() != Case::finishing) {
        return;
    }
    const DownloadRecord& current = download->record();
    if (!current.partial || !current.name) {
        fail(*download, missingFile, false);
        return;
    }
    files_->finish(*current.partial, *current.name, current.folder, config_.duplicateNames,
                   FileOrigin{.url = current.finalURL ? *current.finalURL : current.url, .referrer = current.referrer},
                   [life = weakLifetime(), id](Result<System::Url> result) {
                       if (auto alive = life.lock()) {
                           alive->manager->moved(id, std::move(result));
                       }
                   });
}

void DownloadManager::moved(std::int64_t id, Result<System::Url> result) {
    Download* download = find(id);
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
    record.completed = date();

    if (record.checksum && !record.checksumResult) {
        // A checksum given while the file was being moved has not been checked yet: the file is checked where it
        // now lies before the download counts as finished.
        save();
        notifyChange();
        verifyInPlace(*download);
        return;
    }
    settle(*download);
}

std::optional<System::Url> DownloadManager::movedFile(const Download& download) const {
    const DownloadRecord& record = *download.record_;
    if (!record.partial || !record.name || files_->exists(*record.partial)) {
        return std::nullopt;
    }
    // The name was kept free for it since the probe, so the move almost always took the name itself; a numbered one
    // only when something else took the name meanwhile. Files that other downloads hold are never its own.
    std::optional<System::Url> found;
    RillvaneCore::FileName::unique(*record.name, config_.duplicateNames, [&](const std::string& candidate) {
        const System::Url file = record.folder.appending(candidate);
        if (!files_->exists(file)) {
            return false;
        }
        const bool held = std::ranges::any_of(
            downloads_, [&](const auto& other) { return other.get() != &download && other->record_->file == file; });
        if (!held) {
            found = file;
        }
        return held;
    });
    return found;
}

void DownloadManager::adoptMoved(Download& download) {
    DownloadRecord& record = download.edit();
    Log::downloads()([&] { return download.label() + " was moved into place before the last run ended"; });
    record.name = record.file->lastPathComponent();
    record.partial.reset();
    record.partialIdentity.reset();
    record.completed = date();
    if (record.checksum && !record.checksumResult) {
        // Checked where it now lies, as a checksum given during the move would be.
        queue_.setState(download, DownloadState::finishing());
        save();
        verifyInPlace(download);
        return;
    }
    settle(download);
}

void DownloadManager::verifyInPlace(Download& download) {
    const Checksum expected = *download.record_->checksum;
    files_->checksum(*download.record_->file, expected.algorithm,
                     [life = weakLifetime(), id = download.id(), expected](Result<std::string> result) {
                         if (auto alive = life.lock()) {
                             alive->manager->verifiedInPlace(id, expected, std::move(result));
                         }
                     });
}

void DownloadManager::verifiedInPlace(std::int64_t id, const Checksum& expected, Result<std::string> result) {
    Download* download = find(id);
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

void DownloadManager::settle(Download& download) {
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
    set(download, DownloadState::finished());
    notifier_->finished(*download.record_);
    pump();
}

void DownloadManager::setChecksum(std::int64_t id, std::optional<Checksum> checksum) {
    thread_.check();
    Download* download = find(id);
    if (!download) {
        return;
    }
    DownloadRecord& record = download->edit();
    record.checksum = std::move(checksum);
    record.checksumResult.reset();
    save();
    notifyChange();
    if (record.checksum && record.state.which() == Case::finished && record.file) {
        const Checksum expected = *record.checksum;
        files_->checksum(*record.file, expected.algorithm,
                         [life = weakLifetime(), id, expected](Result<std::string> result) {
                             if (auto alive = life.lock()) {
                                 alive->manager->checked(id, expected, std::move(result));
                             }
                         });
    }
}

void DownloadManager::checked(std::int64_t id, const Checksum& expected, Result<std::string> result) {
    Download* download = find(id);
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
    save();
    notifyChange();
}

} // namespace RillvaneEngine
