#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/BodyBounds.h"
#include "RillvaneLinux/CurlExchange.h"
#include "RillvaneLinux/CurlFailure.h"
#include "RillvaneLinux/CurlTransfer.h"
#include "RillvaneLinux/SpeedLimiter.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

// The final answer on the loop: its head checked and posted, its body gathered and written at the piece's place.
namespace RillvaneLinux {

namespace Events = RillvaneEngine::TransferEvents;

namespace {

using Clock = CurlExchange::Clock;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

Clock::duration progressSpan() {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(CurlTransfer::progressInterval));
}

} // namespace

// Posts the final answer's head; false when the transfer is over meanwhile.
bool CurlExchange::answer(const CurlHop& hop, int status) {
    // The engine reads the head as its framing has it (a chunked body's Content-Length is no size), and never one
    // whose framing can't be trusted: libcurl reads a length such as "0x3e8" only as far as its digits go.
    auto bounds = BodyBounds::read(status, hop.head.fields());
    if (const auto* fault = std::get_if<BodyBounds::Fault>(&bounds)) {
        RillvaneEngine::Log::transfers()([&] { return request_.label + " failed: " + fault->detail; });
        finish(failed(Kind::server, fault->sentence, 0, fault->lasting));
        return false;
    }
    bounds_ = std::get<BodyBounds>(std::move(bounds));
    auto url = System::Url::parse(hop.url);
    RillvaneEngine::TransferResponse response(status, url ? *url : request_.url, bounds_->fields());
    {
        std::lock_guard lock(mutex_);
        if (!enter(State::answered)) {
            return false;
        }
    }
    post(Events::Response{std::move(response)});
    return !isOver();
}

bool CurlExchange::header(CurlHop& hop, std::string_view line) {
    lastActivity_ = Clock::now();
    const State current = state();
    if (over(current)) {
        return false;
    }
    if (current != State::asking) {
        return true; // trailers after the body
    }
    if (!hop.head.read(line)) {
        return true;
    }
    int status = 0;
    if (hop.head.status()) {
        status = *hop.head.status();
    } else {
        long code = 0;
        curl_easy_getinfo(hop.easy.get(), CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<int>(code);
    }
    if (status < 200) {
        return true; // an interim answer: the final one's status line starts a head of its own
    }
    if (auto location = hop.head.redirect(status)) {
        hop.location = std::move(*location);
        return false;
    }
    return answer(hop, status);
}

// The bytes are gathered and written in large writes: the transfers of a download share one file, and every write
// takes the file's lock.
std::size_t CurlExchange::body(std::span<const std::byte> chunk) {
    const auto now = Clock::now();
    lastActivity_ = now;
    if (const auto refused = admit(now)) {
        return *refused;
    }
    // Bytes past what the answer's head promised (a 206's span) are never written: the answer is faulty.
    const std::size_t promised = bounds_ ? bounds_->within(received_, chunk.size()) : chunk.size();
    received_ += static_cast<std::int64_t>(chunk.size());
    const bool overran = promised < chunk.size();
    const std::optional<Gathered> gathered = gather(chunk.first(promised), overran, now);
    if (!gathered) {
        return 0;
    }
    if (gathered->atEnd) {
        finish(Events::Finished{gathered->count});
        // A chunk taken whole lets libcurl read the answer to its end, and a connection read to its end is kept for
        // the next request; one with bytes past the end left unread is closed.
        return gathered->kept == chunk.size() ? chunk.size() : 0;
    }
    if (overran) {
        RillvaneEngine::Log::transfers()([&] {
            return request_.label + " failed: the body runs past the " + std::to_string(*bounds_->limit()) +
                   " bytes its head promised";
        });
        finish(failed(Kind::server, std::string(CurlFailure::wrongPart), gathered->count));
        return 0;
    }
    const double pause = limiter_->wait(static_cast<std::int64_t>(gathered->kept));
    if (pause > 0) {
        throttleUntil_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause));
    }
    if (!lastProgress_ || seconds(now - *lastProgress_) >= CurlTransfer::progressInterval) {
        lastProgress_ = now;
        postProgress(gathered->count);
    }
    return chunk.size();
}

std::optional<std::size_t> CurlExchange::admit(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    switch (state_) {
    case State::asking:
    case State::done:
    case State::cancelled:
        return 0;
    case State::answered:
        // Not accepted yet: libcurl keeps this chunk and stops reading until service() resumes it.
        enter(State::held);
        return CURL_WRITEFUNC_PAUSE;
    case State::held:
    case State::accepted:
    case State::throttled:
        return CURL_WRITEFUNC_PAUSE;
    case State::receiving:
        break;
    }
    if (now < throttleUntil_) {
        enter(State::throttled);
        wakeAt(throttleUntil_);
        return CURL_WRITEFUNC_PAUSE;
    }
    return std::nullopt;
}

std::optional<CurlExchange::Gathered> CurlExchange::gather(std::span<const std::byte> bytes, bool overran,
                                                           Clock::time_point now) {
    std::unique_lock gathering(gatherMutex_);
    std::int64_t at = 0;
    std::optional<std::int64_t> end;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::receiving) {
            return std::nullopt; // cancelled meanwhile
        }
        at = next_ + static_cast<std::int64_t>(gathered_.size());
        end = end_;
    }
    const std::size_t keep = BodyBounds::fitting(end, at, bytes.size());
    if (gathered_.size() + keep > CurlTransfer::gatherSize) {
        writeGathered(gathering);
        if (isOver()) {
            return std::nullopt;
        }
        at = position();
    }
    if (gathered_.empty()) {
        gatheredSince_ = now;
        wakeAt(now + progressSpan());
        if (gathered_.capacity() == 0) {
            // A piece's last bytes need no more room than they take.
            gathered_.reserve(BodyBounds::fitting(end, at, CurlTransfer::gatherSize));
        }
    }
    gathered_.insert(gathered_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    const bool atEnd = end && at + static_cast<std::int64_t>(keep) >= *end;
    if (atEnd || overran || gathered_.size() >= CurlTransfer::gatherSize ||
        seconds(now - gatheredSince_) >= CurlTransfer::progressInterval) {
        writeGathered(gathering);
    }
    return Gathered{keep, written(), atEnd};
}

// Writes the gathered bytes at the transfer's position, never past its end (which may have moved closer since they
// came), and counts them. Called on the loop with `gathering` holding `gatherMutex_`, which is let go during the
// write so that cancel() never waits for the disk. Throws FileError.
void CurlExchange::writeGathered(std::unique_lock<std::mutex>& gathering) {
    if (gathered_.empty()) {
        return;
    }
    std::shared_ptr<RillvaneEngine::PieceFile> file;
    std::int64_t at = 0;
    std::size_t size = gathered_.size();
    {
        std::lock_guard lock(mutex_);
        if (!isAccepted(state_)) {
            gathered_.clear();
            return;
        }
        file = file_;
        at = next_;
        size = BodyBounds::fitting(end_, next_, size);
    }
    std::vector<std::byte> writing = std::exchange(gathered_, {});
    if (size > 0 && file) {
        gathering.unlock();
        try {
            file->write(std::span<const std::byte>(writing).first(size), at);
        } catch (...) {
            gathering.lock();
            throw;
        }
        gathering.lock();
        std::lock_guard lock(mutex_);
        next_ += static_cast<std::int64_t>(size);
    }
    // Nothing was gathered meanwhile (only the loop gathers): the room is kept for the next bytes.
    writing.clear();
    gathered_ = std::move(writing);
}

// On the loop, before the transfer reports a count or waits: writes what was gathered when it has waited long
// enough, or always; false, with the failure posted, when the write failed.
bool CurlExchange::writeGatheredIfDue(Clock::time_point now, bool always) {
    try {
        std::unique_lock gathering(gatherMutex_);
        if (!gathered_.empty() && (always || seconds(now - gatheredSince_) >= CurlTransfer::progressInterval)) {
            writeGathered(gathering);
            gathering.unlock();
            // The engine hears of these bytes now, not only once more of the body comes.
            lastProgress_ = now;
            postProgress(written());
        }
        return true;
    } catch (...) {
        failFrom(std::current_exception());
        return false;
    }
}

} // namespace RillvaneLinux
