#include "RillvaneCore/Headers.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/DownloadManager.h"
#include "RillvaneEngine/Log.h"
#include "System/ByteCount.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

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
    if (error.kind == TransferError::Kind::noSpace) {
        outOfSpace(download);
        return;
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
        failed(download, TransferError{.message = verdict.message, .kind = TransferError::Kind::server}, delay);
        break;
    }
    }
    return status;
}

void DownloadJob::fail(Download& download, const std::string& message, bool discard) {
    halt(download);
    DownloadRecord& record = download.edit();
    if (discard) {
        if (ownsPartial(record)) {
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

void DownloadJob::outOfSpace(Download& download) {
    // Only the bytes already written count: a transfer's position before it stops is what its writes took, and what
    // it hands the file as it stops may find no room either, so that is fetched again.
    for (auto entry = download.transfers_.begin(); entry != download.transfers_.end();) {
        saveProgress(download, entry->first, entry->second);
        entry = dropTransfer(download, entry);
    }
    halt(download);
    Log::downloads()([&] { return download.label() + ": the disk is full"; });
    // Waiting for the free space keeps new transfers from starting, as a retry timer would; halting cancels it.
    struct Question final : Cancellable {
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
        void cancel() override { *cancelled = true; }
    };
    auto question = std::make_unique<Question>();
    std::weak_ptr<bool> asked = question->cancelled;
    download.retry_ = std::move(question);
    manager_.files_->availableSpace(download.record_->folder, [life = manager_.weakLifetime(), id = download.id(),
                                                               asked](std::optional<std::int64_t> space) {
        auto alive = life.lock();
        auto cancelled = asked.lock();
        if (!alive || !cancelled || *cancelled) {
            return;
        }
        Download* found = alive->manager->find(id);
        if (!found) {
            return;
        }
        found->retry_.reset();
        alive->manager->job_.fail(*found, noSpaceMessage(found->record(), space), false);
    });
}

std::string DownloadJob::noSpaceMessage(const DownloadRecord& record, std::optional<std::int64_t> space) {
    const std::string folder = record.folder.lastPathComponent();
    if (!space) {
        return "Not enough space in " + folder + ".";
    }
    const std::string free = System::ByteCount::file(*space);
    if (!record.size) {
        return "Not enough space: there's " + free + " free in " + folder + ".";
    }
    // A download that can't resume starts from byte 0 again.
    const std::int64_t needs = std::max<std::int64_t>(*record.size - (record.resumable ? record.doneBytes() : 0), 0);
    return "Not enough space: it needs " + System::ByteCount::file(needs) + " more, and there's " + free + " free in " +
           folder + ".";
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
