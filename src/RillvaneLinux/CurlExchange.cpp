#include "RillvaneLinux/CurlExchange.h"

#include "RillvaneEngine/Log.h"
#include "RillvaneLinux/BodyBounds.h"
#include "RillvaneLinux/CurlFailure.h"
#include "RillvaneLinux/CurlTransfer.h"
#include "RillvaneLinux/RedirectTarget.h"
#include "RillvaneLinux/SpeedLimiter.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace Rillvane {
namespace {

using RillvaneEngine::TransferEvent;
using State = TransferState;
using Kind = RillvaneEngine::TransferError::Kind;
using Clock = CurlExchange::Clock;
namespace Events = RillvaneEngine::TransferEvents;

// Why a link is not asked at all: it reads as no link, or not as an http or https one; absent for a web link.
std::optional<std::string> refusal(const std::string& url) {
    auto parsed = System::Url::parse(url);
    if (!parsed) {
        return std::string(CurlFailure::noLink);
    }
    if (parsed->scheme() != "http" && parsed->scheme() != "https") {
        return std::string(CurlFailure::otherScheme);
    }
    return std::nullopt;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

Clock::duration progressSpan() {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(CurlTransfer::progressInterval));
}

Events::Failed failed(Kind kind, std::string message, std::int64_t written = 0, bool lasting = false) {
    return Events::Failed{RillvaneEngine::TransferError{std::move(message), lasting, kind}, written};
}

} // namespace

CurlExchange::CurlExchange(RillvaneEngine::TransferRequest request, std::function<void(TransferEvent)> events,
                           std::shared_ptr<SpeedLimiter> limiter, System::MainQueue& mainQueue, CurlSettings settings)
    : request_(std::move(request)), events_(std::move(events)), limiter_(std::move(limiter)), mainQueue_(mainQueue),
      settings_(std::move(settings)) {}

// The engine's side.

void CurlExchange::accept(std::shared_ptr<RillvaneEngine::PieceFile> file, std::int64_t offset,
                          std::optional<std::int64_t> end) {
    std::lock_guard lock(mutex_);
    if (!enter(State::accepted)) {
        return;
    }
    file_ = std::move(file);
    offset_ = offset;
    next_ = offset;
    end_ = end;
}

std::int64_t CurlExchange::position() const {
    std::lock_guard lock(mutex_);
    return next_;
}

void CurlExchange::setEnd(std::int64_t end) {
    std::lock_guard lock(mutex_);
    end_ = end;
}

// Hands what the transfer has gathered to the file first, which writes it before its next sync or its close, so that
// the position read afterwards counts those bytes too; the caller never waits for the disk. A transfer caught in the
// middle of a write has nothing gathered: what it is writing counts once written.
void CurlExchange::cancel() {
    std::lock_guard gathering(gatherMutex_);
    std::lock_guard lock(mutex_);
    if (isAccepted(state_) && !gathered_.empty() && file_) {
        const std::size_t size =
            end_ ? static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(gathered_.size()),
                                                                   std::max<std::int64_t>(*end_ - next_, 0)))
                 : gathered_.size();
        if (size > 0) {
            gathered_.resize(size);
            try {
                file_->writeLater(std::exchange(gathered_, {}), next_);
                next_ += static_cast<std::int64_t>(size);
            } catch (const RillvaneEngine::FileError&) {
                // Not counted: the bytes are fetched again when the piece is resumed.
            }
        }
    }
    gathered_ = {};
    enter(State::cancelled);
}

// The loop's side.

void CurlExchange::begin(CurlLoop& loop) {
    loop_ = &loop;
    url_ = request_.url.absoluteString();
    startHop();
}

// Sends the next request of the chain, to `url_`.
void CurlExchange::startHop() {
    if (isOver()) {
        return;
    }
    if (auto reason = refusal(url_)) {
        finish(failed(Kind::link, *reason, 0, true));
        return;
    }
    visited_.insert(url_);
    hop_ = CurlHop::make(*this, url_, requestHeaderLines(request_, settings_.userAgent), settings_, loop_->share());
    if (!hop_ || !loop_->add(hop_->easy.get(), shared_from_this())) {
        hop_.reset();
        finish(failed(Kind::other, CurlFailure::wording(CURLE_FAILED_INIT)));
        return;
    }
    const auto now = Clock::now();
    lastActivity_ = now;
    armIdle(now);
}

void CurlExchange::ended(CURL* /*easy*/, CURLcode result) {
    std::unique_ptr<CurlHop> hop = std::move(hop_);
    if (!hop) {
        return;
    }
    if (auto metrics = CurlMetrics::of(hop->easy.get())) {
        metrics_ = metrics;
    }
    if (isOver()) {
        logConnection();
        return;
    }
    if (hop->location) {
        auto next = redirectTarget(url_, *hop->location);
        if (!next) {
            finish(failed(Kind::link, std::string(CurlFailure::noLink), 0, true));
        } else if (redirects_ == CurlTransfer::maxRedirects || visited_.contains(*next)) {
            finish(failed(Kind::link, std::string(CurlFailure::inCircles), 0, true));
        } else {
            ++redirects_;
            url_ = std::move(*next);
            startHop();
        }
        if (!hop_) {
            logConnection();
        }
        return;
    }
    conclude(*hop, result);
    logConnection();
}

void CurlExchange::service() {
    if (ending_) {
        settle();
        return;
    }
    if (!hop_) {
        return;
    }
    if (!serviceHop(Clock::now())) {
        retire();
    }
}

void CurlExchange::stopped() {
    if (hop_) {
        if (auto metrics = CurlMetrics::of(hop_->easy.get())) {
            metrics_ = metrics;
        }
        hop_.reset();
    }
    logConnection();
}

// Takes the hop out of the loop: the transfer is over.
void CurlExchange::retire() {
    if (hop_) {
        if (auto metrics = CurlMetrics::of(hop_->easy.get())) {
            metrics_ = metrics;
        }
        loop_->remove(hop_->easy.get());
        hop_.reset();
    }
    logConnection();
}

void CurlExchange::logConnection() {
    if (!metrics_ || logged_) {
        return;
    }
    logged_ = true;
    RillvaneEngine::Log::transfers()([&] {
        return request_.label + ": " + metrics_->protocol() + ", local port " +
               (metrics_->localPort > 0 ? std::to_string(metrics_->localPort) : "?") + ", " +
               (metrics_->reused ? "reused connection" : "new connection");
    });
}

// Asks the loop for an idle check once the last activity is the idle timeout old (or, while the silence doesn't
// count, a timeout from now), unless one is due by then already.
void CurlExchange::armIdle(Clock::time_point now) {
    const Clock::time_point due = lastActivity_ + settings_.idleTimeout > now ? lastActivity_ + settings_.idleTimeout
                                                                              : now + settings_.idleTimeout;
    if (idleCheck_ && *idleCheck_ > now && *idleCheck_ <= due) {
        return;
    }
    idleCheck_ = due;
    wakeAt(due);
}

void CurlExchange::wakeAt(Clock::time_point when) {
    loop_->serviceAt(when, weak_from_this());
}

// Acts on what the engine asked meanwhile, the limit's pause and the idle timeout; false once the transfer is over.
bool CurlExchange::serviceHop(Clock::time_point now) {
    // Bytes gathered from a body that slowed down or stopped are written before the wait.
    if (!writeGatheredIfDue(now, false)) {
        return false;
    }
    bool resume = false;
    State current = State::asking;
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::accepted) {
            if (end_ && offset_ >= *end_) {
                lock.unlock();
                finish(Events::Finished{0});
                return false;
            }
            // libcurl may hold a chunk that came before the accept.
            enter(State::receiving);
            resume = true;
            lastActivity_ = now;
        } else if (state_ == State::throttled && now >= throttleUntil_) {
            enter(State::receiving);
            resume = true;
            lastActivity_ = now;
        }
        if (isAccepted(state_) && end_ && next_ >= *end_) {
            const std::int64_t count = next_ - offset_;
            lock.unlock();
            finish(Events::Finished{count});
            return false;
        }
        current = state_;
    }
    if (over(current)) {
        return false;
    }
    if (resume) {
        // Hands a held chunk to body() at once, which may end the transfer. Ended so, the answer is read to its end
        // (or refused) and libcurl completes it at its next turn, which keeps the connection for the next request:
        // taken out now, before libcurl is done with it, the connection would be closed.
        curl_easy_pause(hop_->easy.get(), CURLPAUSE_CONT);
        if (isOver()) {
            return true;
        }
    } else if (waitsForData(current) && now - lastActivity_ >= settings_.idleTimeout) {
        if (!writeGatheredIfDue(now, true)) {
            return false;
        }
        finish(failed(Kind::network, std::string(CurlFailure::stoppedAnswering), written()));
        return false;
    }
    armIdle(now);
    return true;
}

// The request ended on its own: a failure before any answer is reported at once; the end of an answered request
// waits for the engine's decision, as its body would have.
void CurlExchange::conclude(const CurlHop& hop, CURLcode code) {
    if (state() == State::asking) {
        if (code == CURLE_OK) {
            finish(failed(Kind::server, std::string(CurlFailure::notHTTP)));
        } else {
            fail(hop.errorText.data(), code, 0, hop.head.status().has_value());
        }
        return;
    }
    if (!writeGatheredIfDue(Clock::now(), true)) {
        return;
    }
    ending_ = Ending{code, std::string(hop.errorText.data()), hop.head.status().has_value()};
    settle();
}

// Ends a request that ended by itself once the engine has accepted its answer; false while it still decides.
bool CurlExchange::settle() {
    std::unique_lock lock(mutex_);
    if (over(state_)) {
        return true;
    }
    if (!isAccepted(state_)) {
        return false;
    }
    const bool nothingToFetch = end_ && offset_ >= *end_;
    const std::int64_t count = next_ - offset_;
    lock.unlock();
    if (ending_->code == CURLE_OK || nothingToFetch) {
        finish(Events::Finished{count});
    } else {
        fail(ending_->errorText, ending_->code, count, ending_->headStarted);
    }
    return true;
}

// The one place the state changes: moves to `next` when that move is allowed and logs it; false, with nothing
// changed, otherwise. Called with `mutex_` held.
bool CurlExchange::enter(State next) {
    const State from = state_;
    if (!allowed(from, next)) {
        return false;
    }
    state_ = next;
    RillvaneEngine::Log::transfers().debug([&] { return request_.label + ": " + name(from) + " -> " + name(next); });
    return true;
}

State CurlExchange::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool CurlExchange::isOver() const {
    return over(state());
}

std::int64_t CurlExchange::written() const {
    std::lock_guard lock(mutex_);
    return next_ - offset_;
}

// The terminal rule: the first ending posts its event, every later one and every ending after cancel() nothing.
void CurlExchange::finish(TransferEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (!enter(State::done)) {
            return;
        }
    }
    post(std::move(event));
}

void CurlExchange::failWithoutMemory() {
    finish(failed(Kind::other, CurlFailure::wording(CURLE_OUT_OF_MEMORY), written()));
}

// Ends the transfer with the failure libcurl reported as `code`, logging libcurl's own words about it; `headStarted`
// when an answer's head had begun.
void CurlExchange::fail(std::string_view errorText, CURLcode code, std::int64_t count, bool headStarted) {
    RillvaneEngine::TransferError error = CurlFailure::error(code, errorText, headStarted);
    const std::string detail = CurlFailure::detail(errorText);
    RillvaneEngine::Log::transfers()(
        [&] { return request_.label + " failed: " + error.message + (detail.empty() ? "" : " (" + detail + ")"); });
    finish(Events::Failed{std::move(error), count});
}

void CurlExchange::post(TransferEvent event) {
    mainQueue_.post([self = shared_from_this(), event = std::move(event)]() mutable {
        if (self->state() != State::cancelled) {
            self->events_(std::move(event));
        }
    });
}

// At most one progress event of this transfer waits in the main queue; it carries the count when it is run.
void CurlExchange::postProgress(std::int64_t written) {
    progress_.store(written);
    if (progressQueued_.exchange(true)) {
        return;
    }
    mainQueue_.post([self = shared_from_this()] {
        self->progressQueued_.store(false);
        if (self->state() != State::cancelled) {
            self->events_(Events::Progress{self->progress_.load()});
        }
    });
}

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
    {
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
    }
    // Bytes past what the answer's head promised (a 206's span) are never written: the answer is faulty.
    const std::size_t promised = bounds_ ? bounds_->within(received_, chunk.size()) : chunk.size();
    received_ += static_cast<std::int64_t>(chunk.size());
    std::size_t keep = promised;
    std::int64_t count = 0;
    bool atEnd = false;
    try {
        std::unique_lock gathering(gatherMutex_);
        std::int64_t at = 0;
        std::optional<std::int64_t> end;
        {
            std::lock_guard lock(mutex_);
            if (state_ != State::receiving) {
                return 0; // cancelled meanwhile
            }
            at = next_ + static_cast<std::int64_t>(gathered_.size());
            end = end_;
        }
        if (end) {
            keep = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(keep), std::max<std::int64_t>(*end - at, 0)));
        }
        if (gathered_.size() + keep > CurlTransfer::gatherSize) {
            writeGathered(gathering);
            if (isOver()) {
                return 0;
            }
            at = position();
        }
        if (gathered_.empty()) {
            gatheredSince_ = now;
            wakeAt(now + progressSpan());
            if (gathered_.capacity() == 0) {
                // A piece's last bytes need no more room than they take.
                gathered_.reserve(end ? static_cast<std::size_t>(std::clamp<std::int64_t>(
                                            *end - at, 0, static_cast<std::int64_t>(CurlTransfer::gatherSize)))
                                      : CurlTransfer::gatherSize);
            }
        }
        gathered_.insert(gathered_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
        atEnd = end && at + static_cast<std::int64_t>(keep) >= *end;
        if (atEnd || promised < chunk.size() || gathered_.size() >= CurlTransfer::gatherSize ||
            seconds(now - gatheredSince_) >= CurlTransfer::progressInterval) {
            writeGathered(gathering);
        }
        count = written();
    } catch (const RillvaneEngine::FileError& error) {
        finish(Events::Failed{RillvaneEngine::writeFailure(error), written()});
        return 0;
    }
    if (atEnd) {
        finish(Events::Finished{count});
        // A chunk taken whole lets libcurl read the answer to its end, and a connection read to its end is kept for
        // the next request; one with bytes past the end left unread is closed.
        return keep == chunk.size() ? chunk.size() : 0;
    }
    if (promised < chunk.size()) {
        RillvaneEngine::Log::transfers()([&] {
            return request_.label + " failed: the body runs past the " + std::to_string(*bounds_->limit()) +
                   " bytes its head promised";
        });
        finish(failed(Kind::server, std::string(CurlFailure::wrongPart), count));
        return 0;
    }
    const double pause = limiter_->wait(static_cast<std::int64_t>(keep));
    if (pause > 0) {
        throttleUntil_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause));
    }
    if (!lastProgress_ || seconds(now - *lastProgress_) >= CurlTransfer::progressInterval) {
        lastProgress_ = now;
        postProgress(count);
    }
    return chunk.size();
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
        if (end_) {
            size = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(size), std::max<std::int64_t>(*end_ - next_, 0)));
        }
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
    } catch (const RillvaneEngine::FileError& error) {
        finish(Events::Failed{RillvaneEngine::writeFailure(error), written()});
        return false;
    }
}

} // namespace Rillvane
