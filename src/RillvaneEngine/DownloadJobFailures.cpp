#include "RillvaneCore/Headers.h"
#include "RillvaneEngine/Download.h"
#include "RillvaneEngine/DownloadJob.h"
#include "RillvaneEngine/JobContext.h"
#include "RillvaneEngine/Log.h"
#include "System/ByteCount.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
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

void DownloadJob::failed(const TransferError& error, std::optional<double> retryAfter, bool busy) {
    const DownloadState& state = download_.record().state;
    const bool retrying = state == DownloadState::waiting(Wait::retrying);
    if (state.which() != Case::downloading && state.which() != Case::starting && !retrying) {
        return; // a late report after a pause, a failure or going offline
    }
    noteReached();
    if (error.kind == TransferError::Kind::noSpace) {
        outOfSpace();
        return;
    }
    if (error.lasting) {
        fail(error.message, false);
        return;
    }
    if (!retryTimer()) {
        ++failures_; // connections that drop together count once
    }
    if (failures_ > context().tunables().maxAttempts) {
        fail(lastWord(error), false);
        return;
    }
    if (!download_.record().resumable) {
        halt();
        download_.edit().pieces.clear(); // it can only start again from byte 0
    }
    if (ledger_.transfers().empty()) {
        waitToRetry(retryAfter, busy);
    } else if (auto* transferring = waiting<JobWaits::Transferring>(); transferring && !transferring->backOff) {
        // The transfers still running go on; no new one starts until the timer fires.
        transferring->backOff = armRetry(retryAfter, busy);
    }
}

JobWaits::RetryTimer DownloadJob::armRetry(std::optional<double> retryAfter, bool busy) {
    const double delay = retryAfter ? std::clamp(*retryAfter, 0.0, longestRetryAfter)
                                    : context().tunables().backoff.delay(failures_, context().randomNumber());
    Log::downloads()([&] {
        return label() + " tries again in " + oneDecimal(delay) + " s (" + std::to_string(failures_) + " of " +
               std::to_string(context().tunables().maxAttempts) + ")";
    });
    // The timer is cancelled with the wait that holds it, so it fires only in the step that waits for it.
    auto timer = context().scheduler().after(delay, [life = weak()] {
        if (auto job = life.lock()) {
            (*job)->retried();
        }
    });
    // A wait the server asked for (its Retry-After, or a busy status) is kept; a back-off after a lost connection
    // ends as soon as another connection to the server works.
    return JobWaits::RetryTimer{.timer = JobWaits::ScheduledWork(std::move(timer)),
                                .due = context().scheduler().now() + delay,
                                .wakes = !retryAfter && !busy,
                                .stamp = context().stamp()};
}

void DownloadJob::waitToRetry(std::optional<double> retryAfter, bool busy) {
    if (step() == Step::retrying) {
        return; // its timer stands
    }
    // The back-off that waited beside the transfers goes on waiting; without one, a new timer.
    auto* transferring = waiting<JobWaits::Transferring>();
    JobWaits::RetryTimer timer =
        transferring && transferring->backOff ? std::move(*transferring->backOff) : armRetry(retryAfter, busy);
    const DownloadState retrying = DownloadState::waiting(Wait::retrying);
    enter(JobWaits::Retrying{.timer = std::move(timer)},
          download_.record().state != retrying ? std::optional(retrying) : std::nullopt);
}

const JobWaits::RetryTimer* DownloadJob::retryTimer() const {
    if (const auto* transferring = waiting<JobWaits::Transferring>(); transferring && transferring->backOff) {
        return &*transferring->backOff;
    }
    const auto* retrying = waiting<JobWaits::Retrying>();
    return retrying && retrying->timer.timer.pending() ? &retrying->timer : nullptr;
}

bool DownloadJob::backOffEndsOnSuccess(std::uint64_t stamp) const {
    const JobWaits::RetryTimer* timer = retryTimer();
    return timer && timer->wakes && stamp > timer->stamp;
}

std::optional<std::int64_t> DownloadJob::retryingIn() const {
    const JobWaits::RetryTimer* timer = retryTimer();
    if (!timer || context_ == nullptr) {
        return std::nullopt;
    }
    const double left = std::ceil(timer->due - context().scheduler().now());
    return static_cast<std::int64_t>(std::clamp(left, 1.0, 1e9));
}

std::string DownloadJob::lastWord(const TransferError& error) const {
    const DownloadRecord& record = download_.record();
    const std::int64_t reached = std::max(furthest_, reached_);
    if (record.resumable || reached <= 0) {
        return error.message;
    }
    const std::string size = record.size ? " of " + System::ByteCount::file(*record.size) : std::string();
    return "The server keeps breaking off at " + System::ByteCount::file(reached) + size +
           " and can't resume: try again later.";
}

void DownloadJob::retryNow() {
    if (!retryTimer()) {
        return;
    }
    Log::downloads()([&] { return label() + " tries again now"; });
    retried();
}

void DownloadJob::retried() {
    // The timer ran, or no longer needs to: it holds back no transfer any more.
    if (auto* transferring = waiting<JobWaits::Transferring>()) {
        transferring->backOff.reset();
    } else if (auto* retrying = waiting<JobWaits::Retrying>()) {
        retrying->timer.timer.cancel();
    }
    const DownloadRecord& record = download_.record();
    if (record.state.which() == Case::downloading) {
        fill();
    } else if (record.state == DownloadState::waiting(Wait::retrying)) {
        if (record.resumable && download_.openFile() && !record.pieces.empty()) {
            transferOrFinish();
        } else {
            begin(false);
        }
    }
}

std::optional<int> DownloadJob::refusal(PieceLedger::RunningTransfer& running, int status,
                                        const TransferResponse& response, bool probing) {
    if (status == 200 || status == 206) {
        return std::nullopt;
    }
    // The response may belong to the transfer about to be dropped; what is needed of it is read first.
    const auto retryAfterValue = response["retry-after"];
    ledger_.drop(running);

    Verdict verdict = judge(status, probing);
    switch (verdict.kind) {
    case Verdict::Kind::fail:
        fail(verdict.message, false);
        break;
    case Verdict::Kind::linkExpired:
        linkExpired();
        break;
    case Verdict::Kind::changed:
        changed();
        break;
    case Verdict::Kind::retry: {
        if (verdict.overloaded) {
            connectionCap_ = std::max(std::min(connectionCap_, context().config().connections) / 2, 1);
        }
        // A value that reads as no wait at all leaves the delay to the back-off.
        std::optional<double> delay;
        if (retryAfterValue) {
            delay = RillvaneCore::RetryAfter::delay(*retryAfterValue, context().date());
            if (delay && !(*delay > 0)) {
                delay.reset();
            }
        }
        failed(TransferError{.message = verdict.message, .kind = TransferError::Kind::server}, delay, true);
        break;
    }
    }
    return status;
}

void DownloadJob::fail(const std::string& message, bool discard) {
    halt();
    DownloadRecord& record = download_.edit();
    if (discard) {
        if (ownsPartial(record)) {
            context().files().remove(*record.partial, record.partialIdentity);
        }
        record.partial.reset();
        record.partialIdentity.reset();
        record.pieces.clear();
    }
    Log::downloads()([&] { return label() + " failed: " + message; });
    context().transition(download_, DownloadState::failed(message));
    context().notifier().failed(download_.record(), message);
    context().pump();
}

void DownloadJob::outOfSpace() {
    // Only the bytes already written count.
    ledger_.dropKeepingWritten();
    halt();
    Log::downloads()([&] { return label() + ": the disk is full"; });
    // Waiting for the free space keeps new transfers from starting, as a retry timer would; halting ends the wait.
    enter(JobWaits::AskingSpace{});
    context().files().availableSpace(download_.record().folder, [step = thisStep()](std::optional<std::int64_t> space) {
        if (auto job = step.lock()) {
            (*job)->fail(noSpaceMessage((*job)->record(), space), false);
        }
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

void DownloadJob::changed() {
    Log::downloads()([&] { return label() + ": the file changed on the server"; });
    fail("The file changed on the server, so this download stopped.", true);
}

void DownloadJob::linkExpired() {
    Log::downloads()([&] { return label() + ": the link was refused mid-download"; });
    halt();
    context().transition(download_, DownloadState::waiting(Wait::linkExpired));
    context().notifier().linkExpired(download_.record());
    context().pump();
}

} // namespace RillvaneEngine
